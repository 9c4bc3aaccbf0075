#ifndef TOOLS_PELMOTOOL_VERSION_STAMP_H
#define TOOLS_PELMOTOOL_VERSION_STAMP_H
// What build-setup writes into the stub's version resource, so that catalogs
// and detection rules can tell one release's bootstrap from another's.
#include <string>

struct VersionStamp {
    bool haveVersion = false;
    unsigned short version[4] = {0, 0, 0, 0}; // A.B.C.D
    bool haveProduct = false;
    std::wstring product;

    bool any() const { return haveVersion || haveProduct; }
};

enum { STAMP_MAX_PRODUCT_LEN = 100 }; // characters of --product

// Takes the leading --version A.B.C.D and --product NAME options off argv.
// Returns how many arguments they used, or -1 after a message on stderr.
int ParseStampOptions(int argc, char** argv, VersionStamp* stamp);

// Rewrites every version resource of the PE image: the fixed file and product
// versions and the FileVersion and ProductVersion texts for haveVersion, the
// ProductName text for haveProduct. Every other byte of the resource stays.
// The block is rewritten in place when it fits and appended to the resource
// section otherwise; the PE checksum is made right again when the image has
// one. false with *why set when the image cannot be stamped.
bool StampVersion(std::string* image, const VersionStamp& stamp, std::string* why);

// Makes the PE checksum of the image's first length bytes right again after
// they changed, when the image has one (0 means none and stays).
void RefreshPeChecksum(std::string* image, size_t length);
#endif
