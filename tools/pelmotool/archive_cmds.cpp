// pelmotool commands on payload archives: pack, build-setup, list, extract.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/trailer.h"
#include "integrity/crc32.h"
#include "integrity/sha256.h"
#include "utl/files.h"
#include "utl/handles.h"
#include "tools/pelmotool/commands.h"
#include "tools/pelmotool/entry_text.h"
#include "tools/pelmotool/version_stamp.h"

namespace {

const char* CodeText(DWORD code)
{
    switch (code) {
    case ARC_ERR_NULL_ARG: return "a path is missing";
    case ARC_ERR_PATH_TOO_LONG: return "a path is 260 characters or longer";
    case ARC_ERR_NO_SOURCE: return "the source is not an existing file";
    case ARC_ERR_NO_ARCHIVE: return "the archive to append to does not exist";
    case ARC_ERR_OLD_ARCHIVE: return "the old archive cannot be deleted";
    case ARC_ERR_SIZE: return "the file size cannot be read, is 4 GiB or more, or the offset is not below it";
    case ARC_ERR_OPEN: return "a file cannot be opened";
    case ARC_ERR_WRITE: return "a write failed";
    case ARC_ERR_NO_DEST_DIR: return "the destination directory does not exist";
    case ARC_ERR_SHORT_MAGIC: return "fewer than 17 bytes follow the offset";
    case ARC_ERR_BAD_MAGIC: return "no archive magic at the offset";
    case ARC_ERR_NAME_LEN: return "an entry's name length is unreadable or too long";
    case ARC_ERR_DATA_LEN: return "an entry's data length is unreadable";
    case ARC_ERR_PAST_END: return "an entry reaches past the end of the archive";
    case ARC_ERR_NAME_READ: return "an entry's name cannot be read";
    case ARC_ERR_CREATE: return "an output file cannot be created, or its name leaves the directory";
    case ARC_ERR_DATA_READ: return "file data cannot be read in full";
    case ARC_ERR_CHECKSUM: return "the archive does not match its trailer's CRC-32 (damaged in transit?)";
    default: return "unknown error";
    }
}

int Failed(const char* what, DWORD code)
{
    fprintf(stderr, "pelmotool: %s failed with error %u: %s\n", what, (unsigned)code, CodeText(code));
    return code ? (int)code : 1;
}

int Usage(const char* usage)
{
    fprintf(stderr, "usage: %s\n", usage);
    return 2;
}

// Splits a path at its last separator; a bare name lives in ".".
void SplitPath(const std::string& path, std::string* dir, std::string* name)
{
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = path.substr(0, cut);
        *name = path.substr(cut + 1);
    }
}

bool ParseOffset(const char* text, DWORD* offset)
{
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFull)
        return false;
    *offset = (DWORD)v;
    return true;
}

bool SameNameNoCase(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// The packer deletes an old archive before it writes the new one: an output
// that is one of the inputs (whatever its spelling) would destroy that input.
bool OutputIsAnInput(const std::string& output, char** files, int count)
{
    for (int i = 0; i < count; ++i)
        if (utl_SameFile(output.c_str(), files[i])) {
            fprintf(stderr, "pelmotool: %s is the same file as the input %s; nothing was written\n", output.c_str(),
                    files[i]);
            return true;
        }
    return false;
}

// Packs files (in order, each named by its base name) into a new archive.
int PackFiles(const std::string& archive, char** files, int count)
{
    if (OutputIsAnInput(archive, files, count))
        return 1;
    std::string arcDir, arcName;
    SplitPath(archive, &arcDir, &arcName);
    for (int i = 0; i < count; ++i) {
        std::string dir, name;
        SplitPath(files[i], &dir, &name);
        DWORD err = 0;
        if (!utl_FilePack(dir.c_str(), name.c_str(), arcDir.c_str(), arcName.c_str(), &err, i > 0)) {
            fprintf(stderr, "pelmotool: cannot pack %s\n", files[i]);
            return Failed("pack", err);
        }
    }
    return 0;
}

bool ReadWhole(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The archive a bootstrap carries: the packed entries, the end marker, so
// that whatever is appended to the signed file later (an Authenticode
// signature) is never read as an entry, and the trailer with the CRC-32 that
// lets the bootstrap prove the archive arrived intact.
std::string BootstrapArchive(const std::string& packed)
{
    unsigned char ending[ARC_ENDING_LEN];
    ArcMakeEnding((uint32_t)packed.size(), Crc32Update(0, packed.data(), packed.size()), ending);
    return packed + std::string((const char*)ending, sizeof ending);
}

// Where the stub's binding slot lies: its tag must be there exactly once, so
// that the digest lands where Setup.exe reads it. npos (with the reason on
// stderr) otherwise.
size_t FindBindingSlot(const std::string& stub, const char* what)
{
    const std::string tag(ARC_BIND_TAG, ARC_BIND_TAG_LEN);
    const size_t at = stub.find(tag);
    if (at == std::string::npos || stub.size() - at < ARC_BIND_SLOT_LEN) {
        fprintf(stderr, "pelmotool: %s has no binding slot (is it a Setup.exe?)\n", what);
        return std::string::npos;
    }
    if (stub.find(tag, at + 1) != std::string::npos) {
        fprintf(stderr, "pelmotool: %s has more than one binding slot\n", what);
        return std::string::npos;
    }
    return at;
}

std::string Sha256Hex(const unsigned char* d)
{
    std::string hex;
    char two[3];
    for (int i = 0; i < ARC_DIGEST_LEN; ++i) {
        snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

} // namespace

int CmdPack(int argc, char** argv)
{
    if (argc < 2)
        return Usage("pelmotool pack ARCHIVE FILE...");
    int rc = PackFiles(argv[0], argv + 1, argc - 1);
    if (rc == 0)
        printf("packed %d file(s) into %s\n", argc - 1, argv[0]);
    return rc;
}

int CmdBuildSetup(int argc, char** argv)
{
    VersionStamp stamp;
    const int options = ParseStampOptions(argc, argv, &stamp);
    if (options < 0 || argc - options < 3)
        return Usage("pelmotool build-setup [--version A.B.C.D] [--product NAME] STUB OUT FILE...");
    argc -= options;
    argv += options;
    const std::string stubPath = argv[0], outPath = argv[1];

    std::set<std::string> seen;
    bool haveCompanion = false, haveInstaller = false;
    for (int i = 2; i < argc; ++i) {
        std::string dir, name;
        SplitPath(argv[i], &dir, &name);
        if (name.size() > ARC_MAX_NAME_LEN) {
            fprintf(stderr, "pelmotool: entry name '%s' is longer than %d bytes\n", name.c_str(), ARC_MAX_NAME_LEN);
            return 1;
        }
        if (name == ARC_END_NAME) {
            fprintf(stderr, "pelmotool: a file may not be named '%s' (it would end the archive)\n", ARC_END_NAME);
            return 1;
        }
        // Lower case by kernel32 alone: the one user32 call would load user32
        // and its graphics libraries into every start of the tool.
        std::string key = name;
        LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, name.c_str(), (int)name.size(), &key[0], (int)key.size());
        if (!seen.insert(key).second) {
            fprintf(stderr, "pelmotool: two entries are named '%s'\n", name.c_str());
            return 1;
        }
        haveCompanion = haveCompanion || SameNameNoCase(name, "kolApxSvr.exe");
        haveInstaller = haveInstaller || SameNameNoCase(name, "PelmoSetup.exe");
    }
    if (!haveCompanion || !haveInstaller) {
        fprintf(stderr, "pelmotool: the files must include kolApxSvr.exe and PelmoSetup.exe\n");
        return 1;
    }

    if (OutputIsAnInput(outPath, argv, 1) || OutputIsAnInput(outPath, argv + 2, argc - 2))
        return 1;
    std::string stub;
    if (!ReadWhole(stubPath, &stub)) {
        fprintf(stderr, "pelmotool: cannot read the stub %s\n", stubPath.c_str());
        return 1;
    }
    std::string why;
    if (stamp.any() && !StampVersion(&stub, stamp, &why)) {
        fprintf(stderr, "pelmotool: cannot stamp the version of %s: %s\n", stubPath.c_str(), why.c_str());
        return 1;
    }
    if (stub.size() >= ARC_SETUP_OFFSET) {
        fprintf(stderr, "pelmotool: the stub is %u bytes; it must be below %d\n", (unsigned)stub.size(),
                ARC_SETUP_OFFSET);
        return 1;
    }

    const std::string tmpArchive = outPath + ".payload.tmp";
    int rc = PackFiles(tmpArchive, argv + 2, argc - 2);
    std::string packed;
    if (rc == 0 && !ReadWhole(tmpArchive, &packed)) {
        fprintf(stderr, "pelmotool: cannot read back %s\n", tmpArchive.c_str());
        rc = 1;
    }
    DeleteFileA(tmpArchive.c_str());
    if (rc != 0)
        return rc;

    const size_t slot = FindBindingSlot(stub, ("the stub " + stubPath).c_str());
    if (slot == std::string::npos)
        return 1;
    const size_t imageLen = stub.size();
    stub.resize(ARC_SETUP_OFFSET, '\0');
    const std::string archive = BootstrapArchive(packed);
    // Binds the payload to the stub: the SHA-256 of everything appended here,
    // inside the image that a signature will cover.
    unsigned char digest[ARC_DIGEST_LEN];
    Sha256Of(archive.data(), archive.size(), digest);
    memcpy(&stub[slot + ARC_BIND_TAG_LEN], digest, sizeof digest);
    // The image's checksum, where the linker wrote one, covers the slot.
    RefreshPeChecksum(&stub, imageLen);
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(stub.data(), (std::streamsize)stub.size());
    out.write(archive.data(), (std::streamsize)archive.size());
    out.close();
    if (!out) {
        fprintf(stderr, "pelmotool: cannot write %s\n", outPath.c_str());
        DeleteFileA(outPath.c_str());
        return 1;
    }
    printf("built %s: %u bytes (payload of %d file(s) at %d)\n", outPath.c_str(),
           (unsigned)(stub.size() + archive.size()), argc - 2, ARC_SETUP_OFFSET);
    return 0;
}

// The unpacker's two probes for a trailer left where a damaged end marker
// would leave it: its tag at pos ends the walk with 167, as in the bootstrap.
bool TrailerTagAt(const std::string& data, unsigned long long pos)
{
    return data.size() >= ARC_TRAILER_TAG_LEN && pos <= data.size() - ARC_TRAILER_TAG_LEN &&
           memcmp(data.data() + pos, ARC_TRAILER_TAG, ARC_TRAILER_TAG_LEN) == 0;
}

// Reports the trailer after the end marker (which ends at pos), if any, and
// checks it as a bootstrap would: 0 when there is none or it holds.
int ListTrailer(const std::string& data, unsigned long long offset, unsigned long long pos)
{
    const unsigned long long have = data.size() - pos;
    int intact = 0;
    uint32_t len = 0, crc = 0;
    if (!ArcReadTrailer((const unsigned char*)data.data() + pos, have < ARC_TRAILER_LEN ? (uint32_t)have : ARC_TRAILER_LEN,
                        &intact, &len, &crc)) {
        printf("trailer: none (the archive is not checked)\n");
        return 0;
    }
    if (!intact) {
        fprintf(stderr, "pelmotool: the trailer is damaged\n");
        return Failed("list", ARC_ERR_CHECKSUM);
    }
    const unsigned long long archiveLen = pos - offset;
    const uint32_t actual = Crc32Update(0, data.data() + offset, (size_t)archiveLen);
    printf("trailer: archive of %u bytes, CRC-32 %08x; %u byte(s) follow it\n", (unsigned)len, (unsigned)crc,
           (unsigned)(have - ARC_TRAILER_LEN));
    if (len != archiveLen || crc != actual) {
        fprintf(stderr, "pelmotool: the archive is %u bytes with CRC-32 %08x; the trailer does not match\n",
                (unsigned)archiveLen, (unsigned)actual);
        return Failed("list", ARC_ERR_CHECKSUM);
    }
    return 0;
}

// For a bootstrap (a binding slot before the archive): whether the stub is
// bound, and whether the archive, from offset to the end of the end marker
// (at pos) and of the trailer after it, is what it is bound to. 0 when there
// is no slot, the slot is empty, or it matches.
int ListBinding(const std::string& data, unsigned long long offset, unsigned long long pos)
{
    int intact = 0;
    uint32_t len = 0, crc = 0;
    const unsigned long long have = data.size() - pos;
    const unsigned long long archiveEnd =
        pos + (ArcReadTrailer((const unsigned char*)data.data() + pos,
                              have < ARC_TRAILER_LEN ? (uint32_t)have : ARC_TRAILER_LEN, &intact, &len, &crc)
                   ? ARC_TRAILER_LEN
                   : 0);
    const std::string tag(ARC_BIND_TAG, ARC_BIND_TAG_LEN);
    const size_t at = data.substr(0, (size_t)offset).find(tag);
    if (at == std::string::npos || offset - at < ARC_BIND_SLOT_LEN)
        return 0;
    const unsigned char* bound = (const unsigned char*)data.data() + at + ARC_BIND_TAG_LEN;
    if (std::string((const char*)bound, ARC_DIGEST_LEN) == std::string(ARC_DIGEST_LEN, '\0')) {
        printf("binding: none (the stub's slot is empty: the payload is not bound)\n");
        return 0;
    }
    unsigned char actual[ARC_DIGEST_LEN];
    Sha256Of(data.data() + offset, (size_t)(archiveEnd - offset), actual);
    if (memcmp(actual, bound, ARC_DIGEST_LEN) != 0) {
        printf("binding: SHA-256 %s; the archive's is %s: it does not match\n", Sha256Hex(bound).c_str(),
               Sha256Hex(actual).c_str());
        fprintf(stderr, "pelmotool: list failed with error %u: the archive is not the one the stub is bound to\n",
                (unsigned)ARC_ERR_CHECKSUM);
        return ARC_ERR_CHECKSUM;
    }
    printf("binding: SHA-256 %s; the archive matches\n", Sha256Hex(bound).c_str());
    return 0;
}

int CmdList(int argc, char** argv)
{
    if (argc < 1 || argc > 2)
        return Usage("pelmotool list FILE [OFFSET]");
    DWORD offset = 0;
    if (argc == 2 && !ParseOffset(argv[1], &offset))
        return Usage("pelmotool list FILE [OFFSET]");

    std::string data;
    if (!ReadWhole(argv[0], &data)) {
        fprintf(stderr, "pelmotool: cannot read %s\n", argv[0]);
        return Failed("list", ARC_ERR_OPEN);
    }
    if (data.size() >= 0x100000000ull || offset >= data.size())
        return Failed("list", ARC_ERR_SIZE);
    const unsigned long long end = data.size();
    unsigned long long pos = offset;
    if (end - pos < ARC_MAGIC_LEN)
        return Failed("list", ARC_ERR_SHORT_MAGIC);
    std::string magic = data.substr(pos, ARC_MAGIC_LEN);
    MixBuffer((unsigned char*)&magic[0], ARC_MAGIC_LEN);
    if (magic != ARC_MAGIC)
        return Failed("list", ARC_ERR_BAD_MAGIC);
    pos += ARC_MAGIC_LEN;

    auto field = [&](unsigned long long at) {
        DWORD v;
        memcpy(&v, data.data() + at, 4);
        return v;
    };
    while (pos < end) {
        // The same checks in the same order as the unpacker, so the same
        // damage gives the same number.
        if (end - pos < ARC_FIELD_LEN)
            return Failed("list", ARC_ERR_NAME_LEN);
        DWORD nameLen = field(pos);
        if (nameLen > ARC_MAX_NAME_LEN) {
            if (TrailerTagAt(data, pos)) {
                fprintf(stderr, "pelmotool: a trailer where an entry should start: the end marker is damaged\n");
                return Failed("list", ARC_ERR_CHECKSUM);
            }
            return Failed("list", ARC_ERR_NAME_LEN);
        }
        if (end - pos < ARC_ENTRY_HEAD_LEN)
            return Failed("list", ARC_ERR_DATA_LEN);
        DWORD dataLen = field(pos + 4);
        if ((unsigned long long)nameLen + dataLen + ARC_ENTRY_HEAD_LEN > end - pos)
            return Failed("list", ARC_ERR_PAST_END);
        std::string name = data.substr(pos + ARC_ENTRY_HEAD_LEN, nameLen);
        MixBuffer((unsigned char*)&name[0], nameLen);
        name.resize(strlen(name.c_str()));
        const unsigned long long dataAt = pos + ARC_ENTRY_HEAD_LEN + nameLen;
        pos += (unsigned long long)nameLen + dataLen + ARC_ENTRY_HEAD_LEN;
        if (name == ARC_END_NAME && dataLen != 0 && TrailerTagAt(data, dataAt)) {
            fprintf(stderr, "pelmotool: a trailer right after the end marker's name: its data length is damaged\n");
            return Failed("list", ARC_ERR_CHECKSUM);
        }
        if (name == ARC_END_NAME) {
            // Nothing after the marker is read as an entry: a signature, for
            // one, lives there. Only a trailer right after it is looked at.
            printf("end marker: %u byte(s) follow\n", (unsigned)(end - pos));
            const int rc = ListTrailer(data, offset, pos);
            return rc ? rc : ListBinding(data, offset, pos);
        }
        printf("%s\t%u\n", EscapeEntryName(name).c_str(), (unsigned)dataLen);
        if (!utl_IsSafeEntryName(name.c_str()) || !IsNameThePlatformTakes(name)) {
            fprintf(stderr, "pelmotool: the entry name above leaves the destination or is no file name; it is refused\n");
            return Failed("list", ARC_ERR_CREATE);
        }
    }
    return 0;
}

int CmdExtract(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return Usage("pelmotool extract FILE DIR [OFFSET]");
    DWORD offset = 0;
    if (argc == 3 && !ParseOffset(argv[2], &offset))
        return Usage("pelmotool extract FILE DIR [OFFSET]");
    std::string dir, name;
    SplitPath(argv[0], &dir, &name);
    // The user named the destination: a junction or link there leads to the
    // directory meant, so it is followed (the bootstrap's own extraction
    // directory is never followed). Anything but a directory is left to the
    // unpacker to refuse.
    UnpackOptions opt = {};
    FileHandle dest(CreateFileA(argv[1], FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL));
    BY_HANDLE_FILE_INFORMATION info;
    if (dest.valid() && GetFileInformationByHandle(dest.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        opt.hDstDir = dest.get();
    DWORD err = 0;
    if (!utl_FileUnpackEx(dir.c_str(), name.c_str(), argv[1], &err, offset, &opt))
        return Failed("extract", err);
    return 0;
}
