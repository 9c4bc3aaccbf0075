// build-setup's --version and --product: the stub's version resource
// (VS_VERSIONINFO) is read into a tree, the fields are set, and the block is
// written back where the platform's resource directory says it is. Nothing
// else of the image moves unless the block outgrows its place; then it goes to
// the end of the resource section, and only the raw data of the sections after
// that one shifts in the file (their addresses in memory stay).
#include "tools/pelmotool/version_stamp.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

unsigned Get16(const std::string& b, size_t at) { return (unsigned char)b[at] | (unsigned char)b[at + 1] << 8; }

unsigned Get32(const std::string& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

void Put16(std::string* b, size_t at, unsigned v)
{
    (*b)[at] = (char)v;
    (*b)[at + 1] = (char)(v >> 8);
}

void Put32(std::string* b, size_t at, unsigned v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

size_t Align(size_t v, size_t to) { return (v + to - 1) / to * to; }

// ---------------------------------------------------------------- options

bool ParseVersion(const char* text, unsigned short out[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return false;
        unsigned long v = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            v = v * 10 + (unsigned long)(*p - '0');
            if (v > 65535)
                return false;
        }
        if (digits == 0)
            return false;
        out[i] = (unsigned short)v;
    }
    return *p == 0;
}

bool ParseProduct(const char* text, std::wstring* out)
{
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (n <= 1) {
        fprintf(stderr, "pelmotool: --product needs a name of 1 to %d characters\n", STAMP_MAX_PRODUCT_LEN);
        return false;
    }
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &wide[0], n);
    wide.resize((size_t)n - 1);
    if (wide.size() > STAMP_MAX_PRODUCT_LEN) {
        fprintf(stderr, "pelmotool: --product is %u characters long; at most %d are taken\n", (unsigned)wide.size(),
                STAMP_MAX_PRODUCT_LEN);
        return false;
    }
    for (wchar_t c : wide)
        if (c < 0x20 || c == 0x7F) {
            fprintf(stderr, "pelmotool: --product may not hold control characters\n");
            return false;
        }
    *out = wide;
    return true;
}

// ---------------------------------------------------------------- VS_VERSIONINFO

// One node of the block: length, value length, type (1 text, 0 binary), key,
// value, children. Offsets are aligned to 4 from the block's start, which the
// resource directory places at an address aligned at least that much.
struct VerNode {
    unsigned valueLength = 0;
    unsigned type = 0;
    std::wstring key;
    std::string value;
    std::vector<VerNode> children;
};

bool ParseNode(const std::string& b, size_t at, size_t limit, VerNode* n, int depth)
{
    if (depth > 4 || at + 6 > limit)
        return false;
    const size_t len = Get16(b, at);
    if (len < 6 || at + len > limit)
        return false;
    const size_t end = at + len;
    n->valueLength = Get16(b, at + 2);
    n->type = Get16(b, at + 4);
    size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > end)
            return false;
        const wchar_t c = (wchar_t)Get16(b, p);
        if (!c)
            break;
        n->key += c;
    }
    p = Align(p + 2, 4);
    const size_t valueBytes = n->type == 1 ? n->valueLength * 2 : n->valueLength;
    if (p + valueBytes > end) {
        // The value of the last node may end at the node's end unpadded.
        if (p > end || n->type != 1)
            return false;
    }
    n->value = b.substr(p, p + valueBytes <= end ? valueBytes : end - p);
    p = Align(p + n->value.size(), 4);
    while (p < end) {
        VerNode child;
        if (!ParseNode(b, p, end, &child, depth + 1))
            return false;
        p = Align(p + Get16(b, p), 4);
        n->children.push_back(child);
    }
    return true;
}

void Pad4(std::string* out)
{
    out->resize(Align(out->size(), 4), '\0');
}

void EmitNode(const VerNode& n, std::string* out)
{
    const size_t start = out->size();
    out->append(6, '\0');
    Put16(out, start + 2, n.valueLength);
    Put16(out, start + 4, n.type);
    for (wchar_t c : n.key) {
        out->push_back((char)(c & 0xFF));
        out->push_back((char)(c >> 8));
    }
    out->append(2, '\0');
    Pad4(out);
    out->append(n.value);
    for (const VerNode& child : n.children) {
        Pad4(out);
        EmitNode(child, out);
    }
    Put16(out, start, (unsigned)(out->size() - start));
}

void SetText(VerNode* n, const std::wstring& text)
{
    n->type = 1;
    n->valueLength = (unsigned)text.size() + 1;
    n->value.clear();
    for (wchar_t c : text) {
        n->value.push_back((char)(c & 0xFF));
        n->value.push_back((char)(c >> 8));
    }
    n->value.append(2, '\0');
}

// Sets key's text in every string table; a table without it gets it.
void SetString(VerNode* root, const wchar_t* key, const std::wstring& text)
{
    for (VerNode& info : root->children) {
        if (info.key != L"StringFileInfo")
            continue;
        for (VerNode& table : info.children) {
            bool found = false;
            for (VerNode& s : table.children)
                if (s.key == key) {
                    SetText(&s, text);
                    found = true;
                }
            if (!found) {
                VerNode s;
                s.key = key;
                SetText(&s, text);
                table.children.push_back(s);
            }
        }
    }
}

bool Restamp(const std::string& block, const VersionStamp& stamp, std::string* out, std::string* why)
{
    VerNode root;
    if (!ParseNode(block, 0, block.size(), &root, 0) || root.key != L"VS_VERSION_INFO" || root.value.size() < 52 ||
        Get32(root.value, 0) != 0xFEEF04BD) {
        *why = "the stub's version resource is not a well-formed VS_VERSIONINFO block";
        return false;
    }
    if (stamp.haveVersion) {
        const unsigned ms = (unsigned)stamp.version[0] << 16 | stamp.version[1];
        const unsigned ls = (unsigned)stamp.version[2] << 16 | stamp.version[3];
        Put32(&root.value, 8, ms);  // dwFileVersionMS
        Put32(&root.value, 12, ls); // dwFileVersionLS
        Put32(&root.value, 16, ms); // dwProductVersionMS
        Put32(&root.value, 20, ls); // dwProductVersionLS
        const std::wstring text = std::to_wstring(stamp.version[0]) + L"." + std::to_wstring(stamp.version[1]) + L"." +
                                  std::to_wstring(stamp.version[2]) + L"." + std::to_wstring(stamp.version[3]);
        SetString(&root, L"FileVersion", text);
        SetString(&root, L"ProductVersion", text);
    }
    if (stamp.haveProduct)
        SetString(&root, L"ProductName", stamp.product);
    out->clear();
    EmitNode(root, out);
    if (out->size() > 0xFFFF) {
        *why = "the version resource would be longer than 65535 bytes";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- PE image

struct Section {
    size_t header; // file offset of its section header
    unsigned virtualSize, rva, rawSize, rawAt;
};

struct Image {
    std::string* b;
    size_t opt = 0;        // optional header
    size_t dirs = 0;       // data directories
    unsigned dirCount = 0;
    std::vector<Section> sections;

    bool Load(std::string* image)
    {
        b = image;
        if (b->size() < 0x40 || Get16(*b, 0) != 0x5A4D)
            return false;
        const size_t pe = Get32(*b, 0x3C);
        if (pe + 24 > b->size() || Get32(*b, pe) != 0x00004550)
            return false;
        const unsigned count = Get16(*b, pe + 6), optSize = Get16(*b, pe + 20);
        opt = pe + 24;
        if (opt + optSize > b->size() || optSize < 2)
            return false;
        const unsigned magic = Get16(*b, opt);
        if (magic == 0x10B) {
            dirs = opt + 96;
            dirCount = optSize >= 96 ? Get32(*b, opt + 92) : 0;
        } else if (magic == 0x20B) {
            dirs = opt + 112;
            dirCount = optSize >= 112 ? Get32(*b, opt + 108) : 0;
        } else {
            return false;
        }
        if (dirs + (size_t)dirCount * 8 > opt + optSize)
            return false;
        const size_t first = opt + optSize;
        if (first + (size_t)count * 40 > b->size())
            return false;
        for (unsigned i = 0; i < count; ++i) {
            const size_t h = first + (size_t)i * 40;
            Section s{h, Get32(*b, h + 8), Get32(*b, h + 12), Get32(*b, h + 16), Get32(*b, h + 20)};
            if (s.rawSize && (size_t)s.rawAt + s.rawSize > b->size())
                return false;
            sections.push_back(s);
        }
        return true;
    }

    unsigned DirRva(unsigned i) const { return i < dirCount ? Get32(*b, dirs + i * 8) : 0; }
    unsigned DirSize(unsigned i) const { return i < dirCount ? Get32(*b, dirs + i * 8 + 4) : 0; }

    const Section* SectionOf(unsigned rva) const
    {
        for (const Section& s : sections) {
            const unsigned span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.rva && rva - s.rva < span)
                return &s;
        }
        return nullptr;
    }

    // File offset of count bytes at rva, all inside one section's raw data;
    // 0 when they are not there.
    size_t Offset(unsigned rva, size_t count) const
    {
        const Section* s = SectionOf(rva);
        if (!s || (size_t)(rva - s->rva) + count > s->rawSize)
            return 0;
        return (size_t)s->rawAt + (rva - s->rva);
    }
};

// The file offsets of the data entries (IMAGE_RESOURCE_DATA_ENTRY) of every
// version resource, whatever its name and language.
bool FindVersionEntries(const Image& img, std::vector<size_t>* entries)
{
    const unsigned root = img.DirRva(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    if (!root)
        return false;
    // Level 0: types; level 1: names; level 2: languages.
    struct Dir {
        unsigned rva;
        int level;
    };
    std::vector<Dir> todo{{root, 0}};
    int visited = 0;
    while (!todo.empty()) {
        const Dir d = todo.back();
        todo.pop_back();
        if (++visited > 4096)
            return false;
        const size_t at = img.Offset(d.rva, 16);
        if (!at)
            return false;
        const unsigned count = Get16(*img.b, at + 12) + Get16(*img.b, at + 14);
        if (!img.Offset(d.rva, 16 + (size_t)count * 8))
            return false;
        for (unsigned i = 0; i < count; ++i) {
            const size_t e = at + 16 + (size_t)i * 8;
            const unsigned name = Get32(*img.b, e), target = Get32(*img.b, e + 4);
            const bool isDir = (target & 0x80000000u) != 0;
            const unsigned rva = root + (target & 0x7FFFFFFFu);
            if (d.level == 0) {
                if (name == 16 && isDir) // RT_VERSION
                    todo.push_back({rva, 1});
            } else if (d.level == 1) {
                if (isDir)
                    todo.push_back({rva, 2});
            } else if (!isDir) {
                const size_t data = img.Offset(rva, 16);
                if (!data)
                    return false;
                entries->push_back(data);
            }
        }
    }
    return true;
}

unsigned PeChecksum(const std::string& b, size_t checksumAt)
{
    unsigned long long sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i == checksumAt || i == checksumAt + 2)
            continue;
        unsigned word = (unsigned char)b[i];
        if (i + 1 < b.size())
            word |= (unsigned)(unsigned char)b[i + 1] << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (unsigned)(sum + b.size());
}

} // namespace

int ParseStampOptions(int argc, char** argv, VersionStamp* stamp)
{
    int used = 0;
    while (used < argc && strncmp(argv[used], "--", 2) == 0) {
        const std::string option = argv[used];
        if (option != "--version" && option != "--product") {
            fprintf(stderr, "pelmotool: unknown option %s\n", option.c_str());
            return -1;
        }
        if (used + 1 >= argc) {
            fprintf(stderr, "pelmotool: %s needs a value\n", option.c_str());
            return -1;
        }
        const char* value = argv[used + 1];
        if (option == "--version") {
            if (stamp->haveVersion) {
                fprintf(stderr, "pelmotool: --version is given twice\n");
                return -1;
            }
            if (!ParseVersion(value, stamp->version)) {
                fprintf(stderr, "pelmotool: --version '%s' is not A.B.C.D, four numbers from 0 to 65535\n", value);
                return -1;
            }
            stamp->haveVersion = true;
        } else {
            if (stamp->haveProduct) {
                fprintf(stderr, "pelmotool: --product is given twice\n");
                return -1;
            }
            if (!ParseProduct(value, &stamp->product))
                return -1;
            stamp->haveProduct = true;
        }
        used += 2;
    }
    return used;
}

bool StampVersion(std::string* image, const VersionStamp& stamp, std::string* why)
{
    Image img;
    if (!img.Load(image)) {
        *why = "the stub is not a PE image";
        return false;
    }
    if (img.DirRva(IMAGE_DIRECTORY_ENTRY_SECURITY)) {
        // A signature covers the resource: stamping would break it.
        *why = "the stub is signed; stamp an unsigned stub and sign the result";
        return false;
    }
    std::vector<size_t> entries;
    if (!FindVersionEntries(img, &entries) || entries.empty()) {
        *why = "the stub has no version resource";
        return false;
    }
    const Section* rsrcSection = img.SectionOf(img.DirRva(IMAGE_DIRECTORY_ENTRY_RESOURCE));
    Section rsrc = *rsrcSection;

    // New blocks that do not fit their old place go after the section's
    // current end, within the address range up to the next section.
    unsigned limit = 0xFFFFFFFFu;
    for (const Section& s : img.sections)
        if (s.rva > rsrc.rva && s.rva - rsrc.rva < limit)
            limit = s.rva - rsrc.rva;
    struct Appended {
        unsigned rva;
        std::string block;
    };
    std::vector<Appended> appended;
    unsigned virtualEnd = rsrc.virtualSize;
    for (size_t entry : entries) {
        const unsigned rva = Get32(*image, entry), size = Get32(*image, entry + 4);
        const size_t at = img.Offset(rva, size);
        if (!at || size < 6) {
            *why = "the stub's version resource lies outside its sections";
            return false;
        }
        std::string block;
        if (!Restamp(image->substr(at, size), stamp, &block, why))
            return false;
        if (block.size() <= size) {
            std::fill(image->begin() + (ptrdiff_t)at, image->begin() + (ptrdiff_t)(at + size), '\0');
            image->replace(at, block.size(), block);
        } else {
            const unsigned place = (unsigned)Align(virtualEnd, 8);
            if ((unsigned long long)place + block.size() > limit) {
                *why = "the stub's resource section has no room for the longer version resource";
                return false;
            }
            std::fill(image->begin() + (ptrdiff_t)at, image->begin() + (ptrdiff_t)(at + size), '\0');
            appended.push_back({rsrc.rva + place, block});
            virtualEnd = place + (unsigned)block.size();
            Put32(image, entry, rsrc.rva + place);
        }
        Put32(image, entry + 4, (unsigned)block.size());
    }

    if (!appended.empty()) {
        const unsigned fileAlign = Get32(*image, img.opt + 36), sectionAlign = Get32(*image, img.opt + 32);
        if (!fileAlign || !sectionAlign) {
            *why = "the stub's alignments are zero";
            return false;
        }
        // Grow the section's raw data; the sections after it in the file move.
        if (virtualEnd > rsrc.rawSize) {
            const unsigned newRaw = (unsigned)Align(virtualEnd, fileAlign);
            const unsigned delta = newRaw - rsrc.rawSize;
            const size_t cut = (size_t)rsrc.rawAt + rsrc.rawSize;
            image->insert(cut, delta, '\0');
            for (const Section& s : img.sections)
                if (s.header != rsrc.header && s.rawSize && s.rawAt >= cut)
                    Put32(image, s.header + 20, s.rawAt + delta);
            // Debug data kept in the file by offset moves along.
            const unsigned debug = img.DirRva(IMAGE_DIRECTORY_ENTRY_DEBUG), debugSize = img.DirSize(IMAGE_DIRECTORY_ENTRY_DEBUG);
            const size_t debugAt = debug ? img.Offset(debug, debugSize) : 0;
            for (size_t d = debugAt; debugAt && d + 28 <= debugAt + debugSize; d += 28) {
                const unsigned raw = Get32(*image, d + 24);
                if (raw >= cut)
                    Put32(image, d + 24, raw + delta);
            }
            Put32(image, rsrc.header + 16, newRaw);
            Put32(image, img.opt + 8, Get32(*image, img.opt + 8) + delta); // SizeOfInitializedData
            rsrc.rawSize = newRaw;
        }
        for (const Appended& a : appended)
            image->replace(rsrc.rawAt + (a.rva - rsrc.rva), a.block.size(), a.block);
        Put32(image, rsrc.header + 8, virtualEnd);
        const unsigned dirRva = img.DirRva(IMAGE_DIRECTORY_ENTRY_RESOURCE);
        Put32(image, img.dirs + IMAGE_DIRECTORY_ENTRY_RESOURCE * 8 + 4, rsrc.rva + virtualEnd - dirRva);
        const unsigned imageEnd = (unsigned)Align(rsrc.rva + virtualEnd, sectionAlign);
        if (imageEnd > Get32(*image, img.opt + 56))
            Put32(image, img.opt + 56, imageEnd); // SizeOfImage
    }

    const size_t checksumAt = img.opt + 64;
    if (Get32(*image, checksumAt))
        Put32(image, checksumAt, PeChecksum(*image, checksumAt));
    return true;
}

void RefreshPeChecksum(std::string* image, size_t length)
{
    std::string head = image->substr(0, length);
    Image img;
    if (!img.Load(&head))
        return;
    const size_t checksumAt = img.opt + 64;
    if (Get32(head, checksumAt))
        Put32(image, checksumAt, PeChecksum(head, checksumAt));
}
