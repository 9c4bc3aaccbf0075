#ifndef ARCHIVE_FORMAT_H
#define ARCHIVE_FORMAT_H
// Layout of the payload archive, shared by the unpacker, the packer and the
// release tool. The archive is the magic, then entries of
//   name length N (4 bytes, plain LE), data length D (4 bytes, plain LE),
//   name (N bytes, mixed), data (D bytes, mixed).
// It ends at the end of the containing file or at an entry named ARC_END_NAME.

#define ARC_MAGIC "^-=Pelmo=-^ Kelp "   // 17 bytes, stored mixed, no terminator
#define ARC_END_NAME "^Pelmo_end^"

enum {
    ARC_MAGIC_LEN = 17,
    ARC_FIELD_LEN = 4,          // each of the two length fields
    ARC_ENTRY_HEAD_LEN = 8,     // both length fields
    ARC_MAX_NAME_LEN = 64,      // longest name the unpacker accepts
    ARC_BUF_SIZE = 65536,       // the packer's I/O buffer (the unpacker reads in larger blocks)
    ARC_SETUP_OFFSET = 307200,  // where the payload starts inside Setup.exe
    ARC_DIGEST_LEN = 32         // SHA-256 of the archive, of an unpacked file
};

// Error codes of the unpacker and the packer.
enum {
    ARC_ERR_NULL_ARG = 150,
    ARC_ERR_PATH_TOO_LONG = 151,
    ARC_ERR_NO_SOURCE = 152,
    ARC_ERR_NO_ARCHIVE = 153,      // packer: append to a missing archive
    ARC_ERR_OLD_ARCHIVE = 154,     // packer: old archive cannot be deleted
    ARC_ERR_SIZE = 155,
    ARC_ERR_OPEN = 156,
    ARC_ERR_WRITE = 157,
    ARC_ERR_NO_DEST_DIR = 158,
    ARC_ERR_SHORT_MAGIC = 159,
    ARC_ERR_BAD_MAGIC = 160,
    ARC_ERR_NAME_LEN = 161,
    ARC_ERR_DATA_LEN = 162,
    ARC_ERR_PAST_END = 163,
    ARC_ERR_NAME_READ = 164,
    ARC_ERR_CREATE = 165,
    ARC_ERR_DATA_READ = 166,
    ARC_ERR_CHECKSUM = 167         // the trailer's CRC does not match the archive, or the
                                   // archive's SHA-256 not the one bound to the stub
};

// Trailer: written by the release tool right after the end-marker entry. It
// lets the bootstrap prove the archive arrived intact, and sits where a reader
// that stops at the end marker never looks. Anything after it (a signature)
// is ignored.
//   tag "PELMOCRC" (8 bytes), archive length L (4, LE), CRC-32 of the L
//   archive bytes as stored (4, LE), CRC-32 of the 16 bytes before (4, LE).
// L counts from the archive's first byte to the end of the end-marker entry.
// Binding: a slot in Setup.exe's read-only data, the tag and then the
// SHA-256 of what the release tool appends from ARC_SETUP_OFFSET on (archive,
// end marker, trailer). The tool finds the tag in the stub and writes the
// digest; a stub as built holds zeros there (not bound).
#define ARC_BIND_TAG "Pelmo:bound-to:"  // 16 bytes with its terminator
enum {
    ARC_BIND_TAG_LEN = 16,
    ARC_BIND_SLOT_LEN = ARC_BIND_TAG_LEN + 32
};

#define ARC_TRAILER_TAG "PELMOCRC"
enum {
    ARC_TRAILER_TAG_LEN = 8,
    ARC_TRAILER_LEN = 20
};
#endif
