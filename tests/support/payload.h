#ifndef TESTS_SUPPORT_PAYLOAD_H
#define TESTS_SUPPORT_PAYLOAD_H
// Bootstraps for end-to-end runs: the real Setup.exe with a payload of the
// fixture programs (companion and installer record how they were started).
#include <string>

namespace pt {
std::string FixtureBytes(const std::string& name); // a file of the bin directory
std::string SetupStub();                           // the built Setup.exe

struct Payload {
    bool companion = true;
    bool installer = true;
};
std::string FixturePayloadArchive(const Payload& p);
} // namespace pt
#endif
