#ifndef TESTS_SUPPORT_ARCHIVE_BUILDER_H
#define TESTS_SUPPORT_ARCHIVE_BUILDER_H
// Payload archives built byte by byte, so tests can make well-formed and
// deliberately broken ones alike.
#include <stdint.h>

#include <string>

namespace pt {

std::string Mixed(std::string bytes); // the archive's byte mix
std::string Le32(uint32_t v);

class ArchiveBytes {
public:
    ArchiveBytes& magic();                                      // mixed magic
    ArchiveBytes& entry(const std::string& name, const std::string& data);
    // An entry whose length fields say other than what follows.
    ArchiveBytes& rawEntry(uint32_t nameLen, uint32_t dataLen, const std::string& name, const std::string& data);
    ArchiveBytes& raw(const std::string& bytes);
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The archive ended as the release tool ends it: end-marker entry, then the
// trailer with the CRC-32 of everything before it.
std::string WithTrailer(const std::string& archive);

// Setup.exe image + zeros up to 307200 + archive: joined by plain
// concatenation, so the stub's binding slot stays empty.
std::string BootstrapBytes(const std::string& stub, const std::string& archive);
// The same bound, as the release tool binds it: the archive ended with end
// marker and trailer (WithTrailer), its SHA-256 written into the stub's slot.
std::string BoundBootstrapBytes(const std::string& stub, const std::string& archive);

// changed with the four bytes at `at` chosen so that its CRC-32 is that of
// original (same length): a CRC-32 is linear, so a forger needs no search.
std::string SameCrc32(const std::string& original, std::string changed, size_t at);
} // namespace pt
#endif
