#pragma once

#include <QString>

/// Whether a folder and a file in it are the user's own, so that nobody else can have put
/// them there or changed them since.
namespace OwnFolder
{

/// "" when the folder and the file belong to the current user, the file is a plain file
/// (no link to elsewhere), and neither group nor others may write to either. Otherwise a
/// short Dutch reason ("settings.ini is niet van u").
QString refusal(const QString& folder, const QString& file);

} // namespace OwnFolder
