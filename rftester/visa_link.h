// CVisaLink: the library's only path to the tester. It turns the connect address into a
// VISA resource string, opens it (or the first instrument VISA can find), resets the
// tester and then carries SCPI text, one command line per write and one reply per read.
// Any I/O failure closes the link for good; only a new connect gives a working one.
#pragma once

#include <string>

#include "visa.h"

class CVisaLink {
public:
    explicit CVisaLink(std::string address);
    ~CVisaLink();  // releases memory only; sessions are closed by Close()

    CVisaLink(const CVisaLink&) = delete;
    CVisaLink& operator=(const CVisaLink&) = delete;

    // 0, or kOpenNoManager, kOpenNoResource, kOpenNoInstrument.
    int Open(int port, bool shared);
    void Close();

    int Write(const std::string& command);                    // 0 or kWriteFailed
    int Read(std::string& reply);                             // 0 or kReadFailed
    int Query(const std::string& command, unsigned delayMs);  // 0 or kQueryFailed
    std::string GetReply() const { return m_strReply; }

    bool IsOpen() const { return m_viInstr != VI_NULL; }

    // The resource string for an address, or an empty text when it does not fit the
    // 512-byte resource buffer. Digits give a GPIB primary address; any text with a
    // dot is an IP address, and a shared tester gives each port its own LAN instance.
    static std::string BuildResource(const std::string& address, int port, bool shared);

private:
    void CloseManager();

    std::string m_strAddress;
    ViSession m_viInstr = VI_NULL;
    ViSession m_viDefaultRM = VI_NULL;
    std::string m_strReply;
};
