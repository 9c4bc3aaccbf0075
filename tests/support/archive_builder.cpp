#include "support/archive_builder.h"

#include "archive/format.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"

namespace pt {

std::string Mixed(std::string bytes)
{
    for (char& c : bytes)
        c = (char)(unsigned char)(0u - (unsigned char)c);
    return bytes;
}

std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = (char)((v >> (8 * i)) & 0xFF);
    return s;
}

ArchiveBytes& ArchiveBytes::magic()
{
    m_bytes += Mixed(ARC_MAGIC);
    return *this;
}

ArchiveBytes& ArchiveBytes::entry(const std::string& name, const std::string& data)
{
    return rawEntry((uint32_t)name.size(), (uint32_t)data.size(), name, data);
}

ArchiveBytes& ArchiveBytes::rawEntry(uint32_t nameLen, uint32_t dataLen, const std::string& name,
                                     const std::string& data)
{
    m_bytes += Le32(nameLen) + Le32(dataLen) + Mixed(name) + Mixed(data);
    return *this;
}

ArchiveBytes& ArchiveBytes::raw(const std::string& bytes)
{
    m_bytes += bytes;
    return *this;
}

std::string BootstrapBytes(const std::string& stub, const std::string& archive)
{
    std::string out = stub;
    out.resize(ARC_SETUP_OFFSET, '\0');
    return out + archive;
}

std::string WithTrailer(const std::string& archive)
{
    unsigned char ending[ARC_ENDING_LEN];
    ArcMakeEnding((uint32_t)archive.size(), Crc32Update(0, archive.data(), archive.size()), ending);
    return archive + std::string((const char*)ending, sizeof ending);
}
} // namespace pt
