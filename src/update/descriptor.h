#pragma once

#include <QString>
#include <QVersionNumber>

/// The values of the vendor's update descriptor.
struct UpdateDescriptor {
    QString versie;    // the release's version text
    QString melding;   // the message for the update dialog (optional)
    QString link;      // the address of the file to download
    QString sha256;    // the file's SHA-256 in hex (optional)
    QString signature; // the vendor's Ed25519 signature over version and file, base64
};

/// Reads the descriptor's lines into values: lines split at "\n", spaces around a line
/// dropped, key before the first "=", value up to a second "=", "\r" removed from values;
/// unknown keys are ignored and a later line wins. False when a line is one of the known
/// keys without "=": reading stops there and the values of earlier lines stay.
bool ReadDescriptor(const QString& body, UpdateDescriptor& values);

/// True when the first line of the header block (up to the first "\r\n") ends in "OK".
bool StatusLineOk(const QString& headerBlock);

/// An update is offered when the link is set and the version is higher than the program's
/// own, compared number by number (2.10 is higher than 2.9, 2.08 equals 2.8). A version is
/// numbers separated by dots and nothing else; any other text offers nothing.
bool UpdateOffered(const UpdateDescriptor& values, const QVersionNumber& ownVersion);
