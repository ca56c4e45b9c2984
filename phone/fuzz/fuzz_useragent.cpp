// libFuzzer target for the user agent fed received messages with calls in
// progress: an outgoing call and the calls the input's INVITEs open, timers
// advanced between messages. Nothing may crash, leak or loop; the waiting
// calls stay under their cap.
//
// Input layout: datagrams separated by the bytes "\0\0"; the byte after
// each separator advances the clock by that many times 100 ms.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "phone/SipCall.h"
#include "phone/SipVoip.h"

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}

QCoreApplication* App()
{
    static int argc = 1;
    static char arg0[] = "fuzz_useragent";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    App();
    const std::string all(reinterpret_cast<const char*>(data), size);
    TManualSipTimerSource clock;
    auto ua = std::make_unique<TSIPvoip>(&clock);
    ua->Account().UserName = "101";
    ua->Account().Password = "pw";
    ua->Account().ServerHost = "127.0.0.1";
    ua->LocalSdp.Address = "127.0.0.1";
    ua->LocalSdp.AudioPort = 40000;  // calls search free ports from here
    ua->LocalSdp.AddCodec(0, 3, "PCMU/8000/1");
    ua->Call("sip:123#45@127.0.0.1");
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(std::string("\0\0", 2), at);
        if (end == std::string::npos) end = all.size();
        TSipMsg m;
        m.Parse(std::string_view(all).substr(at, end - at));
        ua->HandleMessage(m);
        int waiting = 0;
        for (int i = 0; i < ua->JobCount(); ++i) {
            auto* in = dynamic_cast<TSipJobCallIn*>(ua->Jobs(i));
            if (in != nullptr && !in->Answered && !in->Finished) ++waiting;
        }
        check(waiting <= TSIPvoip::kMaxWaitingCalls);
        if (end + 2 < all.size()) clock.Advance(static_cast<unsigned char>(all[end + 2]) * 100);
        if (auto* in = dynamic_cast<TSipJobCallIn*>(ua->CurrentCall())) in->Answer();
        at = end + 3;
    }
    if (ua->CurrentCall()) ua->CurrentCall()->HangUp();
    clock.Advance(20000);
    ua.reset();
    QCoreApplication::processEvents();
    return 0;
}
