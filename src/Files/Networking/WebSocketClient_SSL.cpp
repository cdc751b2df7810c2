// The TLS stream of wss sockets: the TLS engine runs over an in-memory pipe
// pair whose network side this stream moves to and from the socket. Peers are
// verified against the default trust store and the URL's host name.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Time/Timing.h"

namespace {

constexpr int kPipeSize = 65536;
// The most bytes one TLS record takes on the wire: its header, the largest
// plaintext and what any cipher may add to it.
constexpr size_t kLargestRecord = 5 + 16384 + 2048;

int LogSSLErrorsCallback(const char* text, size_t length, void*)
{
    // The library's lines end in their own line break.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    rel_csol->Output("%.*s\n", int(length), text);
    return 1;
}

bool IsAddressLiteral(const char* host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

}  // namespace

ssl_ctx_st* RawWebSocketClientSSLStream::m_ssl_ctx = nullptr;
int RawWebSocketClientSSLStream::m_ssl_count = 0;

void RawWebSocketClientSSLStream::LogSSLErrors() { ERR_print_errors_cb(LogSSLErrorsCallback, nullptr); }

ssl_ctx_st* RawWebSocketClientSSLStream::createSSLContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_set_default_verify_paths(context) != 1) {
        rel_csol->Output("Unable to create SSL_CTX.\n");
        LogSSLErrors();
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

void RawWebSocketClientSSLStream::initSSLContext()
{
    if (m_ssl_ctx == nullptr) {
        // A context that failed earlier leaves live streams without one.
        if (m_ssl_count == 0) m_ssl_ctx = createSSLContext();
    }
    ++m_ssl_count;
}

void RawWebSocketClientSSLStream::releaseSSLContext()
{
    if (m_ssl_count <= 0) return;
    if (--m_ssl_count == 0) {
        SSL_CTX_free(m_ssl_ctx);
        m_ssl_ctx = nullptr;
    }
}

RawWebSocketClientSSLStream::RawWebSocketClientSSLStream(ztSocket* socket, const char* host)
    : m_socket(socket), m_host(host != nullptr ? host : "")
{
    initSSLContext();
}

RawWebSocketClientSSLStream::~RawWebSocketClientSSLStream()
{
    delete[] m_incoming;
    delete[] m_outgoing;
    if (m_netBio != nullptr) BIO_free(m_netBio);
    // The connection owns the TLS side of the pipe pair.
    if (m_ssl != nullptr) SSL_free(m_ssl);
    else if (m_sslBio != nullptr) BIO_free(m_sslBio);
    releaseSSLContext();
}

bool RawWebSocketClientSSLStream::InitiateConnection()
{
    const int id = m_socket->m_id;
    m_ssl = m_ssl_ctx != nullptr ? SSL_new(m_ssl_ctx) : nullptr;
    if (m_ssl == nullptr) {
        rel_csol->Output("Socket(%d): Unable to create SSL instance.\n", id);
        return false;
    }
    const bool literal = IsAddressLiteral(m_host.c_str());
    bool ok = true;
    // Names go out as SNI; an address is not a name there.
    if (!literal && SSL_set_tlsext_host_name(m_ssl, m_host.c_str()) != 1) {
        rel_csol->Output("Socket(%d): Unable to set SSL connection hostname.\n", id);
        ok = false;
    }
    if (ok) {
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, m_host.c_str())
                                : X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0);
        if (set != 1) {
            rel_csol->Output("Socket(%d): Unable to set X509 host for cerificate verification.\n", id);
            ok = false;
        }
    }
    if (ok && BIO_new_bio_pair(&m_sslBio, kPipeSize, &m_netBio, kPipeSize) != 1) {
        rel_csol->Output("Socket(%d): Unable to create BIO pair for SSL connection.\n", id);
        ok = false;
    }
    if (!ok) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
    SSL_set_bio(m_ssl, m_sslBio, m_sslBio);
    // The send queue may move and grow between a write that waited and its retry.
    SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_set_connect_state(m_ssl);
    m_incoming = new uint8_t[kPipeSize];
    m_incomingCapacity = kPipeSize;
    m_outgoing = new uint8_t[kPipeSize];
    m_outgoingCapacity = kPipeSize;
    return true;
}

int RawWebSocketClientSSLStream::ProcessConnection()
{
    const int id = m_socket->m_id;
    if (m_handshakeStart < 0) {
        m_handshakeStart = Timing_Time();
        return InitiateConnection() ? 0 : 2;
    }
    if (m_ssl == nullptr) return 2;
    if (NetworkTimedOut(m_handshakeStart)) {
        rel_csol->Output("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", id,
                         static_cast<long long>(m_handshakeStart), static_cast<long long>(Timing_Time()));
        return 2;
    }
    FlushReads();
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (result == 1) {
        FlushWrites();
        return 1;
    }
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        FlushWrites();
        return 0;
    }
    rel_csol->Output("Socket(%d): SSL handshake failed.\n", id);
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) rel_csol->Output("%s\n", X509_verify_cert_error_string(verify));
    LogSSLErrors();
    return 2;
}

void RawWebSocketClientSSLStream::FlushReads()
{
    for (bool moved = true; moved;) {
        moved = false;
        if (m_incomingUsed > 0) {
            const int written = BIO_write(m_netBio, m_incoming, m_incomingUsed);
            if (written > 0) {
                std::memmove(m_incoming, m_incoming + written, size_t(m_incomingUsed - written));
                m_incomingUsed -= written;
                moved = true;
            }
        }
        if (m_incomingUsed < m_incomingCapacity && m_socket->Peek() > 0) {
            const int got = m_socket->Read(m_incoming + m_incomingUsed, m_incomingCapacity - m_incomingUsed, 0);
            if (got > 0) {
                m_incomingUsed += got;
                moved = true;
            }
        }
    }
}

bool RawWebSocketClientSSLStream::FlushWrites()
{
    bool any = false;
    for (bool moved = true; moved; any = any || moved) {
        moved = false;
        if (m_outgoingUsed > 0) {
            const int sent = m_socket->SendNow(m_outgoing, m_outgoingUsed);
            if (sent > 0) {
                std::memmove(m_outgoing, m_outgoing + sent, size_t(m_outgoingUsed - sent));
                m_outgoingUsed -= sent;
                moved = true;
            }
        }
        if (m_outgoingUsed < m_outgoingCapacity) {
            const int got = BIO_read(m_netBio, m_outgoing + m_outgoingUsed, m_outgoingCapacity - m_outgoingUsed);
            if (got > 0) {
                m_outgoingUsed += got;
                moved = true;
            }
        }
    }
    return any;
}

int RawWebSocketClientSSLStream::Read(uint8_t* buffer, int size)
{
    if (m_ssl == nullptr) {
        rel_csol->Output("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
        return -1;
    }
    if (!ReadWaiting()) return 0;
    // A TLS read gives one record at most: reads go on while records wait,
    // in the TLS layer or on the socket, so that a read that comes back
    // short has taken all there is, as on a plain stream. Each record counts
    // as a message of the source's share, as a datagram does: a peer that
    // cuts its bytes into tiny records has a share of them read a step, and
    // the read comes back short, which ends the step's reading.
    int total = 0;
    for (int records = 0; total < size && records < g_netMessagesPerRead; ++records) {
        // The pipe is topped up only once it may no longer hold a whole record.
        if (total > 0 && BIO_ctrl_pending(m_sslBio) < kLargestRecord) FlushReads();
        ERR_clear_error();
        const int got = SSL_read(m_ssl, buffer + total, size - total);
        if (got <= 0) {
            if (total == 0) total = -1;
            break;
        }
        total += got;
    }
    // Reading may owe the peer bytes (a key update's answer).
    FlushWrites();
    return total;
}

bool RawWebSocketClientSSLStream::ReadWaiting()
{
    if (m_ssl == nullptr) return false;
    FlushReads();
    if (SSL_pending(m_ssl) > 0) return true;
    ERR_clear_error();
    uint8_t probe[4];
    const bool waiting = SSL_peek(m_ssl, probe, sizeof probe) > 0;
    FlushWrites();
    return waiting;
}

int RawWebSocketClientSSLStream::Write(const uint8_t* data, int size)
{
    if (m_ssl == nullptr) return -1;
    FlushWrites();
    // All the records of one write leave in as few sends as the pipe allows:
    // a small last record sent apart would wait for the peer's delayed
    // acknowledgement of the one before.
    int total = 0;
    int result = 0;
    while (total < size) {
        ERR_clear_error();
        result = SSL_write(m_ssl, data + total, size - total);
        if (result > 0) {
            total += result;
            continue;
        }
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_WRITE || !FlushWrites()) break;
    }
    if (total > 0) FlushWrites();
    return total > 0 ? total : result;
}
