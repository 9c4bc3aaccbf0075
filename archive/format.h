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
    ARC_BUF_SIZE = 4096,        // the one I/O buffer: magic, names, data chunks
    ARC_SETUP_OFFSET = 307200   // where the payload starts inside Setup.exe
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
    ARC_ERR_DATA_READ = 166
};
#endif
