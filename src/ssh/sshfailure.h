#pragma once

/// Why an SSH forward could not make or keep its session.
enum class SshFailure {
    None,
    /// The server's name is not known to the name servers.
    NameNotFound,
    /// Nothing accepts connections at the server's address and port.
    NoListener,
    /// The server, or its name server, did not answer within the time limit.
    NoAnswer,
    /// The server refused the login with the password.
    PasswordRefused,
    /// The server showed another key than the known one; the forward refused it.
    KeyChanged,
    /// The user did not trust the server's new key.
    KeyNotTrusted,
    /// Any other fault: a session lost, an SSH protocol error, a local error.
    Other,
};
