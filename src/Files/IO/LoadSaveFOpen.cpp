// In-memory files: the whole file lives in a grow buffer from open to close;
// a file opened to write reaches the disk once, when it is closed.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Mac/Support_FileM.h"

namespace {

inline bool Has(const char* mode, char letter) { return mode != nullptr && std::strchr(mode, letter) != nullptr; }

inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool Writable(const char* mode) { return Has(mode, 'a') || Has(mode, 'w') || Has(mode, '+'); }

// The in-memory file in mode over the bytes read for it (null: none were
// read), which it takes, written back to the actual path target; null when
// it does not open.
_ZTFILE* OpenOver(const char* target, const char* mode, char* data, int length)
{
    const bool writable = Writable(mode);
    if (data == nullptr && !writable) return nullptr;

    // Without room for its bytes the file is not opened: reads would find
    // nothing, and a close would write that nothing over the file.
    const int size = data != nullptr ? length : 0;
    auto* buffer = new Buffer_Standard(size, eBuffer_Format_Grow, 1);
    auto* file = new _ZTFILE{buffer, Has(mode, 't'), nullptr, false};
    if (buffer->GetData() == nullptr || buffer->GetSize() != size) {
        delete file;
        delete buffer;
        ZTFree(data);
        return nullptr;
    }
    if (data != nullptr) {
        if (length > 0) std::memcpy(buffer->GetData(), data, length);
        ZTFree(data);
        const unsigned char* bytes = buffer->GetData();
        // The byte-order mark is passed over, not removed.
        if (file->m_TextMode && length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            file->m_pBuffer->Seek(eBuffer_Start, 3);
        if (!writable) return file;
        if (Has(mode, 'a')) file->m_pBuffer->Seek(eBuffer_End, 0);
        // Closing writes back at least what was loaded.
        file->m_pBuffer->m_UsedSize = length;
    }
    int used = buffer->m_UsedSize > buffer->Tell() ? buffer->m_UsedSize : buffer->Tell();
    buffer->m_UsedSize = used > buffer->GetSize() ? buffer->GetSize() : used;
    file->m_pPath = ZTStrDup(target);
    file->m_WriteBack = true;
    return file;
}

}  // namespace

_ZTFILE* LoadSave::fopen(const char* path, const char* mode, const struct stat* found)
{
    if (path == nullptr || path[0] == '\0') return nullptr;
    char* data = nullptr;
    int length = 0;
    if (Has(mode, 'a') || Has(mode, 'r')) {
        data = ReadBundleFile(path, &length, found);
        if (data == nullptr) data = ReadSaveFile(path, &length);
    }
    // The name is mapped once, here; a refused one opens and fails at the close.
    return OpenOver(Writable(mode) ? SavePath(path).c_str() : "", mode, data, length);
}

_ZTFILE* LoadSave::_fopen(const char* path, const char* mode, const struct stat* found)
{
    if (path == nullptr || path[0] == '\0') return nullptr;
    char* data = nullptr;
    int length = 0;
    if (Has(mode, 'a') || Has(mode, 'r')) {
        // A file still to be made is no failed read.
        struct stat info;
        if (found == nullptr && stat(path, &info) == 0) found = &info;
        if (found != nullptr) data = _ReadFile(path, &length, found);
    }
    return OpenOver(path, mode, data, length);
}

bool LoadSave::fclose(_ZTFILE* file)
{
    if (file == nullptr) return true;
    bool written = true;
    if (file->m_WriteBack && file->m_pPath != nullptr) {
        EnsureDirectoryIsCreated(file->m_pPath);
        written = _WriteFile(file->m_pPath, file->m_pBuffer->GetData(), file->m_pBuffer->m_UsedSize);
    }
    ZTFree(file->m_pPath);
    delete file->m_pBuffer;
    delete file;
    return written;
}

int LoadSave::ftell(_ZTFILE* file) { return file->m_pBuffer->Tell(); }

int LoadSave::fseek(_ZTFILE* file, int offset, int whence)
{
    if (whence < eBuffer_Start || whence > eBuffer_End) return file->m_pBuffer->Tell();
    return file->m_pBuffer->Seek(static_cast<eBuffer_Seek>(whence), offset);
}

bool LoadSave::ztfeof(_ZTFILE* file) { return file->m_pBuffer->Tell() >= file->m_pBuffer->GetSize(); }

bool LoadSave::ztfeoln(_ZTFILE* file)
{
    if (ztfeof(file)) return true;
    const unsigned char c = file->m_pBuffer->GetData()[file->m_pBuffer->Tell()];
    return c == '\r' || c == '\n';
}

int LoadSave::fgetc(_ZTFILE* file)
{
    IBuffer* buffer = file->m_pBuffer;
    const int position = buffer->Tell();
    if (position < 0 || position >= buffer->GetSize()) {
        buffer->Seek(eBuffer_Relative, 1);
        return -1;
    }
    // A byte is 0 to 255: -1 means the end and nothing else.
    buffer->Seek(eBuffer_Relative, 1);
    return buffer->GetData()[position];
}

int LoadSave::freadreal(_ZTFILE* file, double* value)
{
    IBuffer* buffer = file->m_pBuffer;
    const unsigned char* data = buffer->GetData();
    const int size = buffer->GetSize();
    int position = buffer->Tell() < 0 ? 0 : buffer->Tell();
    while (position < size && IsSpace(data[position])) ++position;
    buffer->Seek(eBuffer_Start, position);
    *value = 0.0;
    if (position >= size) return 0;
    // A file's buffer always keeps a zero byte past its size, which ends the number.
    const char* start = reinterpret_cast<const char*>(data) + position;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    const int consumed = static_cast<int>(end - start);
    if (consumed <= 0) return 0;
    *value = number;
    buffer->Seek(eBuffer_Start, position + consumed);
    return consumed;
}

int LoadSave::fputs(_ZTFILE* file, const char* text)
{
    if (text == nullptr || text[0] == '\0') return 0;
    std::string converted;
    converted.reserve(std::strlen(text) + 8);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n' && (p == text || p[-1] != '\r')) converted += '\r';
        converted += *p;
    }
    return file->m_pBuffer->Write(converted.data(), 1, static_cast<int>(converted.size()));
}

int LoadSave::fread(void* dest, int size, int count, _ZTFILE* file) { return file->m_pBuffer->Read(dest, size, count); }

int LoadSave::fwrite(const void* source, int size, int count, _ZTFILE* file)
{
    return file->m_pBuffer->Write(source, size, count);
}
