/*
 * Turns address text into Endpoint values. numericEndpoints accepts only numeric forms, and
 * NameLookup::endpoints feeds it each distinct STREAM address from the look-up's output.
 */
#include "sshlookup.h"

#include <QList>
#include <cstring>

std::vector<Endpoint> numericEndpoints(const QByteArray& address, quint16 port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With both numeric flags getaddrinfo never asks a name server, so a host name fails here and
    // yields an empty vector.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::vector<Endpoint> endpoints;
    if (::getaddrinfo(address.constData(), QByteArray::number(port).constData(), &hints, &found) !=
        0)
        return endpoints;
    for (const addrinfo* info = found; info; info = info->ai_next) {
        Endpoint endpoint;
        std::memcpy(&endpoint.address, info->ai_addr, info->ai_addrlen);
        endpoint.length = socklen_t(info->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return endpoints;
}

std::vector<Endpoint> NameLookup::endpoints(quint16 port) const
{
    std::vector<Endpoint> all;
    QList<QByteArray> seen;
    for (const QByteArray& line : m_output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Only the first field of a STREAM line is used. An address already seen adds nothing, so
        // each address appears once, at its first position.
        if (fields.size() < 2 || fields[1] != "STREAM" || seen.contains(fields[0]))
            continue;
        seen.append(fields[0]);
        for (const Endpoint& endpoint : numericEndpoints(fields[0], port))
            all.push_back(endpoint);
    }
    return all;
}
