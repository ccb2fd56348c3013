// Feeds any bytes to the reader of every packet class: no read may go
// past the datagram, whatever the counts say.

#include "protocol/pack_apply_list.h"
#include "protocol/pack_base.h"
#include "protocol/pack_directory_lists.h"
#include "protocol/pack_file.h"
#include "protocol/pack_login.h"
#include "protocol/pack_message.h"
#include "protocol/pack_presence.h"
#include "protocol/pack_unit_reply.h"
#include "protocol/pack_video.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

template <class Packet>
void readAndRewrite(const uint8_t* data, uint32_t size) {
    Packet p;
    if (p.Read(data, size)) {
        // A packet that read successfully must also write within its own declared length.
        std::vector<uint8_t> out(p.GetLength(), 0);
        p.Write(out.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 69999)
        return 0;
    // An exact-size copy so that AddressSanitizer sees any read past the datagram.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* d = copy.data();
    const auto n = static_cast<uint32_t>(size);
    readAndRewrite<CPackBase>(d, n);
    readAndRewrite<CPackLogin>(d, n);
    readAndRewrite<CPackLoginReply>(d, n);
    readAndRewrite<CPackUnitReply>(d, n);
    readAndRewrite<CPackApplyList>(d, n);
    readAndRewrite<CPackDepartmentList>(d, n);
    readAndRewrite<CPackUserList>(d, n);
    readAndRewrite<CPackGroupList>(d, n);
    readAndRewrite<CPackActiveUserList>(d, n);
    readAndRewrite<CPackState>(d, n);
    readAndRewrite<CPackSign>(d, n);
    readAndRewrite<CPackIpAndPort>(d, n);
    readAndRewrite<CPackDepartment>(d, n);
    readAndRewrite<CPackUser>(d, n);
    readAndRewrite<CPackGroup>(d, n);
    readAndRewrite<CPackMessage>(d, n);
    readAndRewrite<CPackText>(d, n);
    readAndRewrite<CPackFanout>(d, n);
    readAndRewrite<CPackFileMessage>(d, n);
    readAndRewrite<CPackFile>(d, n);
    readAndRewrite<CPackFileData>(d, n);
    readAndRewrite<CPackFileMessageIpAndPort>(d, n);
    readAndRewrite<CPackVideo>(d, n);
    readAndRewrite<CPackVideoData>(d, n);
    readAndRewrite<CPackAudioData>(d, n);
    // The display form of a text must be built from any body and font the wire brings.
    CPackText text;
    if (text.Read(d, n))
        (void)text.ToHtml();
    return 0;
}
