// A loopback WebSocket peer for the wss tests and the benchmark: a CA and a
// server certificate made in code (the CA is trusted through SSL_CERT_FILE),
// and a thread that accepts one client, answers its upgrade and echoes every
// data message back, over TLS or (for the benchmark's ws side) without it.
// Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "Files/Networking/WebSocketUtil.h"
#include "Files/Time/Timing.h"
#include "support/loopback_listener.h"

namespace tls_test {

inline void AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value)
{
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, context, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A certificate for key named name, signed by issuer (itself when null).
inline X509* MakeCertificate(EVP_PKEY* key, const std::string& name, bool authority, X509* issuer, EVP_PKEY* issuerKey)
{
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    AddExtension(cert, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(cert, &context, NID_subject_key_identifier, "hash");
    if (authority) {
        AddExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, &context, NID_subject_alt_name, ("DNS:" + name).c_str());
    }
    X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

// The test authority: made once per process, its certificate in a file of
// this process that SSL_CERT_FILE names.
struct Authority {
    EVP_PKEY* key;
    X509* cert;
    std::string path;
};
inline Authority& TestAuthority()
{
    static Authority authority = [] {
        Authority a;
        a.key = EVP_EC_gen("P-256");
        a.cert = MakeCertificate(a.key, "Pellary2 Test Authority", true, nullptr, nullptr);
        const char* tmp = std::getenv("TMPDIR");
        a.path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pellary2_ws_ca." + std::to_string(getpid()) + ".pem";
        if (FILE* f = std::fopen(a.path.c_str(), "wb")) {
            PEM_write_X509(f, a.cert);
            std::fclose(f);
        }
        std::atexit([] { std::remove(TestAuthority().path.c_str()); });
        return a;
    }();
    setenv("SSL_CERT_FILE", authority.path.c_str(), 1);
    return authority;
}

class TlsEchoServer {
public:
    // Serves a certificate for certHost, signed by the test authority. With
    // stallMs, it reads nothing after the upgrade (a peer that stops reading)
    // until that time has passed or GiveIn() is called, then echoes as before. With a reply, it answers the
    // first request's head with it and closes instead (an HTTPS server).
    explicit TlsEchoServer(const std::string& certHost, bool secure = true, int stallMs = 0, std::string reply = "")
        : m_secure(secure), m_stallMs(stallMs), m_reply(std::move(reply))
    {
        Authority& authority = TestAuthority();
        m_key = EVP_EC_gen("P-256");
        m_cert = MakeCertificate(m_key, certHost, false, authority.cert, authority.key);
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, m_cert);
        SSL_CTX_use_PrivateKey(m_context, m_key);
        m_listener = test_support::ListenOnLoopback(4, &m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~TlsEchoServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        close(m_listener);
        SSL_CTX_free(m_context);
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }
    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    int port() const { return m_port; }
    // Whether the TLS handshake with the client completed.
    bool Handshaken() const { return m_handshaken; }
    // Ends the stall after the upgrade now (or as soon as it starts).
    void GiveIn()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_givenIn = true;
        }
        m_wake.notify_all();
    }
    // Whether the stall after the upgrade is over: a call that blocked on the
    // server returns only after it, so one that returns before did not wait.
    bool StallOver() const { return m_stallOver; }
    // Binary messages to send once the upgrade is answered, each in a write
    // of its own (over TLS, records of their own); set before the client
    // connects. Sent() counts those that went.
    // With recordBytes, the frames of all the messages are cut into TLS
    // records of that many bytes, made before any goes and then sent as fast
    // as the socket takes them (a peer that makes its records tiny).
    void SendOnUpgrade(std::vector<std::string> messages, int recordBytes = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_greeting = std::move(messages);
        m_recordBytes = recordBytes;
    }
    int Sent() const { return m_sent; }

private:
    bool Expired() const { return m_stop || Timing_Time() > m_deadline; }

    // Waits for what the call asked; false when it failed for good or time ran out.
    bool Retry(SSL* ssl, int fd, int result)
    {
        bool wantRead;
        if (m_secure) {
            const int error = SSL_get_error(ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
            wantRead = error == SSL_ERROR_WANT_READ;
        } else {
            if (result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            wantRead = m_lastWasRead;
        }
        pollfd ready{fd, short(wantRead ? POLLIN : POLLOUT), 0};
        poll(&ready, 1, 20);
        return !Expired();
    }
    int Receive(SSL* ssl, int fd, uint8_t* bytes, int size)
    {
        m_lastWasRead = true;
        return m_secure ? SSL_read(ssl, bytes, size) : int(recv(fd, bytes, size_t(size), 0));
    }
    int Send(SSL* ssl, int fd, const uint8_t* bytes, int size)
    {
        m_lastWasRead = false;
        return m_secure ? SSL_write(ssl, bytes, size) : int(send(fd, bytes, size_t(size), MSG_NOSIGNAL));
    }

    bool WriteAll(SSL* ssl, int fd, const uint8_t* bytes, size_t size)
    {
        while (size > 0) {
            const int n = Send(ssl, fd, bytes, int(size));
            if (n > 0) {
                bytes += n;
                size -= size_t(n);
            } else if (!Retry(ssl, fd, n)) {
                return false;
            }
        }
        return true;
    }

    // One unmasked frame, as a server sends it, in one write.
    bool SendMessage(SSL* ssl, int fd, const uint8_t* payload, int64_t length, bool text, std::vector<uint8_t>& frame)
    {
        int64_t size = 0;
        WebSocketUtil::EncodeWSPacket(nullptr, size, payload, length, false, text);
        frame.resize(size_t(size));
        WebSocketUtil::EncodeWSPacket(frame.data(), size, payload, length, false, text);
        return WriteAll(ssl, fd, frame.data(), frame.size());
    }

    // The messages' frames as records of m_recordBytes each: the records
    // are made into memory first (one write a record), then their bytes go
    // on the socket as they are.
    bool SendInRecords(SSL* ssl, int fd, const std::vector<std::string>& messages)
    {
        std::vector<uint8_t> frames;
        for (const std::string& message : messages) {
            int64_t size = 0;
            const auto* payload = reinterpret_cast<const uint8_t*>(message.data());
            WebSocketUtil::EncodeWSPacket(nullptr, size, payload, int64_t(message.size()), false, false);
            frames.resize(frames.size() + size_t(size));
            WebSocketUtil::EncodeWSPacket(frames.data() + frames.size() - size_t(size), size, payload,
                                          int64_t(message.size()), false, false);
        }
        BIO* wire = SSL_get_wbio(ssl);
        BIO_up_ref(wire);
        BIO* memory = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl, memory);
        bool ok = true;
        for (size_t at = 0; ok && at < frames.size(); at += size_t(m_recordBytes))
            ok = SSL_write(ssl, frames.data() + at, int(std::min(frames.size() - at, size_t(m_recordBytes)))) > 0;
        char* records = nullptr;
        const long length = BIO_get_mem_data(memory, &records);
        const std::vector<uint8_t> sealed(records, records + length);
        SSL_set0_wbio(ssl, wire);
        if (!ok) return false;
        for (size_t at = 0; at < sealed.size();) {
            const ssize_t n = send(fd, sealed.data() + at, sealed.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, 20);
            if (Expired()) return false;
        }
        return true;
    }

    void Run()
    {
        m_deadline = Timing_Time() + 30 * 1000000LL;
        int fd = -1;
        while (fd < 0 && !Expired()) {
            pollfd ready{m_listener, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0) fd = accept(m_listener, nullptr, nullptr);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        // A message's TLS records go out at once, not behind the previous one's acknowledgement.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = nullptr;
        if (m_secure) {
            ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            for (int r; (r = SSL_accept(ssl)) != 1;)
                if (!Retry(ssl, fd, r)) return Finish(ssl, fd);
        }
        m_handshaken = true;

        std::string held;
        bool upgraded = false;
        std::vector<uint8_t> reply;
        uint8_t chunk[65536];
        while (!Expired()) {
            const int n = Receive(ssl, fd, chunk, sizeof chunk);
            if (n <= 0) {
                if (!Retry(ssl, fd, n)) break;
                continue;
            }
            held.append(reinterpret_cast<const char*>(chunk), size_t(n));
            if (!upgraded) {
                const size_t blank = held.find("\r\n\r\n");
                if (blank == std::string::npos) continue;
                if (!m_reply.empty()) {
                    WriteAll(ssl, fd, reinterpret_cast<const uint8_t*>(m_reply.data()), m_reply.size());
                    return Finish(ssl, fd);
                }
                const char* key = nullptr;
                int keyLength = 0;
                if (WebSocketUtil::ParseUpgradeRequest(held.data(), int(blank + 4), &key, &keyLength) != nullptr) break;
                char accept[29];
                WebSocketUtil::AcceptValue(key, keyLength, accept);
                const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                       "Connection: Upgrade\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
                if (!WriteAll(ssl, fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) break;
                held.erase(0, blank + 4);
                upgraded = true;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_wake.wait_for(lock, std::chrono::milliseconds(m_stallMs), [this] { return m_stop || m_givenIn; });
                }
                m_stallOver = true;
                std::vector<std::string> greeting;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    greeting.swap(m_greeting);
                }
                if (m_secure && m_recordBytes > 0 && !greeting.empty()) {
                    if (!SendInRecords(ssl, fd, greeting)) return Finish(ssl, fd);
                    m_sent += int(greeting.size());
                    greeting.clear();
                }
                for (const std::string& message : greeting) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
                    if (!SendMessage(ssl, fd, bytes, int64_t(message.size()), false, reply)) return Finish(ssl, fd);
                    ++m_sent;
                }
            }
            // Echo every whole data frame, unmasked, as a server sends it.
            size_t used = 0;
            for (;;) {
                WebSocketUtil::FrameHeader header;
                auto* bytes = reinterpret_cast<uint8_t*>(held.data()) + used;
                const int64_t available = int64_t(held.size() - used);
                if (!WebSocketUtil::ReadFrameHeader(bytes, available, header) ||
                    available < header.m_headerSize + int64_t(header.m_length))
                    break;
                uint8_t* payload = bytes + header.m_headerSize;
                WebSocketUtil::Unmask(payload, int64_t(header.m_length), header.m_key);
                if (header.m_opcode == 8) return Finish(ssl, fd);
                if ((header.m_opcode == 1 || header.m_opcode == 2) &&
                    !SendMessage(ssl, fd, payload, int64_t(header.m_length), header.m_opcode == 1, reply))
                    return Finish(ssl, fd);
                used += size_t(header.m_headerSize + int64_t(header.m_length));
            }
            held.erase(0, used);
        }
        Finish(ssl, fd);
    }

    void Finish(SSL* ssl, int fd)
    {
        SSL_free(ssl);
        close(fd);
        ERR_clear_error();
    }

    bool m_secure;
    int m_stallMs;
    std::string m_reply;
    bool m_lastWasRead = false;
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
    SSL_CTX* m_context = nullptr;
    int m_listener = -1;
    int m_port = 0;
    int64_t m_deadline = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_handshaken{false};
    std::atomic<bool> m_stallOver{false};
    std::vector<std::string> m_greeting;
    int m_recordBytes = 0;
    std::atomic<int> m_sent{0};
    bool m_givenIn = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace tls_test
