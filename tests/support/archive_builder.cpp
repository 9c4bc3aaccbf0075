#include "support/archive_builder.h"

#include "archive/format.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"
#include "integrity/sha256.h"

#include <utility>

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
std::string BoundBootstrapBytes(const std::string& stub, const std::string& archive)
{
    const std::string ended = WithTrailer(archive);
    std::string image = stub;
    const size_t slot = image.find(std::string(ARC_BIND_TAG, ARC_BIND_TAG_LEN));
    if (slot == std::string::npos || image.size() - slot < ARC_BIND_SLOT_LEN)
        return std::string(); // not a stub with a slot: no bootstrap
    unsigned char digest[32];
    Sha256Of(ended.data(), ended.size(), digest);
    image.replace(slot + ARC_BIND_TAG_LEN, 32, (const char*)digest, 32);
    return BootstrapBytes(image, ended);
}

std::string SameCrc32(const std::string& original, std::string changed, size_t at)
{
    auto crcWith = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            changed[at + i] = (char)(x >> (8 * i));
        return Crc32Update(0, changed.data(), changed.size());
    };
    // crc(x) = crc(0) ^ L(x), L linear over GF(2): solve L(x) = want ^ crc(0)
    // by elimination over the 32 columns L(e_i).
    const uint32_t base = crcWith(0);
    uint32_t col[32], var[32]; // each row: its L value and which bits of x make it
    for (int i = 0; i < 32; ++i) {
        col[i] = crcWith(1u << i) ^ base;
        var[i] = 1u << i;
    }
    uint32_t rest = Crc32Update(0, original.data(), original.size()) ^ base, x = 0;
    for (int bit = 31, row = 0; bit >= 0; --bit) {
        int pivot = -1;
        for (int r = row; r < 32 && pivot < 0; ++r)
            if (col[r] >> bit & 1)
                pivot = r;
        if (pivot < 0)
            continue;
        std::swap(col[row], col[pivot]);
        std::swap(var[row], var[pivot]);
        for (int r = 0; r < 32; ++r)
            if (r != row && (col[r] >> bit & 1)) {
                col[r] ^= col[row];
                var[r] ^= var[row];
            }
        if (rest >> bit & 1) {
            rest ^= col[row];
            x ^= var[row];
        }
        ++row;
    }
    crcWith(x);
    return changed;
}

} // namespace pt
