// A writer-made image whose extension chunk is read as the pre-read reads
// it; the packages and the image pointers go again with the object.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "Files/Extension/Extension_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"

namespace test_support {

class ExtensionImage {
public:
    ExtensionImage() = default;
    ~ExtensionImage()
    {
        FINALIZE_Extension_Main();
        g_pWADBaseAddress = g_pWADEndAddress = nullptr;
        g_GameFileSize = 0;
    }
    ExtensionImage(const ExtensionImage&) = delete;
    ExtensionImage& operator=(const ExtensionImage&) = delete;

    // Writes the packages, lets patch change the image (its chunk offset
    // given), and reads the chunk; the reader's result.
    bool Load(std::vector<std::optional<gamedata::ExtensionPackage>> packages,
              const std::function<void(std::vector<uint8_t>& image, size_t chunk)>& patch = nullptr)
    {
        gamedata::GameDataWriter writer;
        writer.extensions = std::move(packages);
        m_image = writer.Build();
        m_chunk = 0;
        for (size_t at = 8; at + 8 <= m_image.size(); at += 8 + Word(at + 4)) {
            if (std::memcmp(m_image.data() + at, "EXTN", 4) == 0) {
                m_chunk = at + 8;
                break;
            }
        }
        if (m_chunk == 0) return false;
        if (patch) patch(m_image, m_chunk);
        g_pWADBaseAddress = m_image.data();
        g_GameFileSize = static_cast<int32_t>(m_image.size());
        g_pWADEndAddress = m_image.data() + m_image.size();
        return Extension_Load(m_image.data() + m_chunk, Word(m_chunk - 4), m_image.data());
    }

    uint32_t Word(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, m_image.data() + at, 4);
        return v;
    }

    std::vector<uint8_t> m_image;
    size_t m_chunk = 0;  // file offset of the chunk's data
};

// One package in one file holding the functions.
inline gamedata::ExtensionPackage Package(const char* name, const char* fileName,
                                          std::vector<gamedata::ExtensionFunction> functions,
                                          const char* folder = "pkg")
{
    gamedata::ExtensionPackage package{.folder = folder, .name = name, .className = ""};
    gamedata::ExtensionFile file;
    file.fileName = fileName;
    file.functions = std::move(functions);
    package.files.push_back(std::move(file));
    return package;
}

inline gamedata::ExtensionFunction Function(const char* name, int32_t id, std::vector<int32_t> argTypes = {},
                                            int32_t resultType = 2, const char* external = nullptr)
{
    gamedata::ExtensionFunction f;
    f.name = name;
    f.id = id;
    f.externalName = external != nullptr ? external : name;
    f.argTypes = std::move(argTypes);
    f.resultType = resultType;
    return f;
}

}  // namespace test_support
