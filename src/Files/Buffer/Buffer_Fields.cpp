/*
 * Moves single values between a saved-state block and a buffer, with the buffer's own m_Temp as
 * the go-between. The first failure clears m_ok and later calls then leave the buffer alone, so a
 * caller can run through a whole block and test Ok once.
 */
#include "Files/Buffer/Buffer_Fields.h"

#include <cmath>

#include "Files/Base/Common.h"

void BufferFieldWriter::Put(eBuffer_Type type, double value)
{
    if (!m_ok) return;
    RValue& scratch = m_pBuffer->m_Temp;
    FREE_RValue(&scratch);
    MakeReal(&scratch, value);
    m_ok = m_pBuffer->Write(type, &scratch) == 0;
}

void BufferFieldWriter::String(const char* text)
{
    if (!m_ok) return;
    m_ok = m_pBuffer->Write(text != nullptr ? text : "") == 0;
}

double BufferFieldReader::Get(eBuffer_Type type)
{
    if (!m_ok) return 0.0;
    RValue& scratch = m_pBuffer->m_Temp;
    if (m_pBuffer->Read(type, &scratch) != 0) {
        m_ok = false;
        return 0.0;
    }
    const double value = REAL_RValue(&scratch);
    FREE_RValue(&scratch);
    MakeReal(&scratch, 0.0);
    // Integer fields of a damaged block may hold anything a float can.
    return std::isnan(value) && type != eBuffer_F32 && type != eBuffer_F64 ? 0.0 : value;
}

char* BufferFieldReader::String()
{
    if (!m_ok) return nullptr;
    char* text = m_pBuffer->ReadString();
    if (text == nullptr) m_ok = false;
    return text;
}

int32_t BufferFieldReader::Count(int minBytes, int64_t cap)
{
    const int32_t count = S32();
    // The product is taken in 64 bits so that a damaged count cannot wrap. With 20 bytes left and
    // minBytes 8, a count of 2 passes and 3 fails.
    if (!m_ok || count < 0 || int64_t(count) > cap || int64_t(count) * minBytes > Left()) {
        m_ok = false;
        return -1;
    }
    return count;
}
