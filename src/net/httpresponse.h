#pragma once

#include <QByteArray>
#include <utility>

/// Reads one HTTP/1.x response as its bytes arrive: the status line and the header block,
/// then the body, which ends after Content-Length bytes, with the last chunk of a chunked
/// body, or where the peer closes the connection.
class HttpResponseReader
{
public:
    enum class Step {
        NeedMore,   // every byte so far is used; more must come
        HeaderRead, // the header block was read just now; call read() again for the body
        Complete,   // the body is whole
        Bad,        // not a well-formed response
        TooLarge,   // a body without a length grew beyond the bound
    };

    // The school scripts answer a few lines; these bounds only stop a broken peer from
    // filling the memory.
    static constexpr qsizetype MaxHeader = 64 * 1024;
    static constexpr qsizetype MaxBody = 16 * 1024 * 1024;
    static constexpr qsizetype MaxChunkLine = 1024;

    void append(const QByteArray& data) { m_buffer += data; }
    /// Reads as far as the bytes go. Once Complete, Bad or TooLarge was returned, the
    /// response is over and every further call returns the same.
    Step read();

    bool headerRead() const { return m_headerDone; }
    /// The status code of the status line; 0 until the header block was read.
    int statusCode() const { return m_status; }
    /// The body ends where the peer closes (no length, not chunked).
    bool endsAtClose() const { return m_headerDone && !m_chunked && m_contentLength < 0; }
    QByteArray takeBody() { return std::move(m_body); }

private:
    bool parseHeader(const QByteArray& header);
    Step readBody();
    Step readChunks();

    QByteArray m_buffer; // bytes not yet used
    QByteArray m_body;
    bool m_headerDone = false;
    int m_status = 0;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
    // Bytes left in the current chunk; -1: a chunk-size line is next; -2: the line end after a
    // chunk is next.
    qint64 m_chunkLeft = -1;
    bool m_chunkTrailer = false;
    Step m_end = Step::NeedMore; // how the response ended, once it has
};
