// The engine's configuration-store calls, passed through.
#include "engine_status.h"

using namespace plover;

int CVarro_CSRTestEngine::CSR_teConfigCacheInit(const char* database)
{
    // Answers 1 only for an engine status of exactly 1; 2 and -1 alike give 0.
    return IsOne(teConfigCacheInit(m_handle, database));
}

int CVarro_CSRTestEngine::CSR_teConfigCacheRead(const char* file, unsigned short flags)
{
    return IsOne(teConfigCacheRead(m_handle, file, flags));
}

int CVarro_CSRTestEngine::CSR_teConfigCacheReadItem(const char* key, char* value, unsigned long* length)
{
    // The engine gets a 32-bit word seeded from *length. The destructor copies the engine's value
    // back when the function returns, and a null length passes null.
    Through32 size(length);
    return IsOne(teConfigCacheReadItem(m_handle, key, value, size.get()));
}

int CVarro_CSRTestEngine::CSR_teConfigCacheWrite(const char* file, unsigned short flags)
{
    return IsOne(teConfigCacheWrite(m_handle, file, flags));
}

int CVarro_CSRTestEngine::CSR_teConfigCacheWriteItem(const char* key, const char* value)
{
    return IsOne(teConfigCacheWriteItem(m_handle, key, value));
}
