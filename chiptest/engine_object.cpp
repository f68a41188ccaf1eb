// The engine object itself: a handle and the last failure text. A copy shares its
// source's connection; destroying an object does not close it.
#include "Plover.h"

CVarro_CSRTestEngine::CVarro_CSRTestEngine() : m_handle(0), m_lastError() {}

CVarro_CSRTestEngine::CVarro_CSRTestEngine(const CVarro_CSRTestEngine& other)
    : m_handle(other.m_handle), m_lastError(other.m_lastError)
{}

CVarro_CSRTestEngine& CVarro_CSRTestEngine::operator=(const CVarro_CSRTestEngine& other)
{
    m_handle = other.m_handle;
    m_lastError = other.m_lastError;
    return *this;
}

CVarro_CSRTestEngine::~CVarro_CSRTestEngine() = default;
