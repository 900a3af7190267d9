#include "socketuser.h"
#include "tcptable.h"

#include <unistd.h>

SocketUser TcpSocketUser(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                         quint16 remotePort)
{
    SocketUser user;
    user.self = QString::number(::geteuid());
    const std::optional<quint32> owner =
        TcpSocketOwner(localAddress, localPort, remoteAddress, remotePort);
    if (!owner)
        return user;
    if (*owner == ::geteuid()) {
        user.verdict = SocketUser::Verdict::ThisUser;
    } else {
        user.verdict = SocketUser::Verdict::OtherUser;
        user.owner = QString::number(*owner);
    }
    return user;
}
