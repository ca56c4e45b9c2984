/*
 * Starts and stops the sound of one call and carries its frames between the sound devices and the
 * RTP endpoint. StartSession picks the codec first, because its format opens both devices, and
 * hooks up the receive handler last. From then on SendFrame and ReceivePacket work independently,
 * sharing the codecs and the mute flag. Only the receive side takes FReceiveLock; the sending side
 * relies on the capture being freed before the codecs are. Window updates go through Ui, some of
 * them only for the current call.
 */
#include "phone/VisualInOut.h"

#include <cstdio>
#include <random>

#include "SDK/UnitLog.h"

// Shared by all calls and null until it is set, so each use tests it first.
TPhoneMediaUi* TVisualInOut::Ui = nullptr;

namespace {

// "IGNORE %d now %d порядок пакетов нарушен"
const char* const kOutOfOrder = "IGNORE %d now %d \xEF\xEE\xF0\xFF\xE4\xEE\xEA \xEF\xE0\xEA\xE5\xF2\xEE\xE2 "
                                "\xED\xE0\xF0\xF3\xF8\xE5\xED";
// "Нумирация пакетов пошла с нуля"
const char* const kRestarted = "\xCD\xF3\xEC\xE8\xF0\xE0\xF6\xE8\xFF \xEF\xE0\xEA\xE5\xF2\xEE\xE2 "
                               "\xEF\xEE\xF8\xEB\xE0 \xF1 \xED\xF3\xEB\xFF";

// Per-packet lines go to the most detailed level only.
constexpr int kPacketLogLevel = 3;

}  // namespace

TVisualInOut::TVisualInOut(TSipJobCallBase* AJob) : TSipVisualInOut(AJob) {}

// Sending and receiving are torn down in separate try blocks, so an exception in the first does
// not leave the playback and codecs to be freed without the lock.
TVisualInOut::~TVisualInOut()
{
    try {
        // No packet may reach a media object that is going away.
        if (Job && Job->RtpEndpoint) Job->RtpEndpoint->SetOnReceive(nullptr);
        // Goes before the codecs, which SendFrame uses on the capture thread without taking
        // FReceiveLock.
        FCapture.reset();
    } catch (const std::exception& E) {
        Log(std::string("TVIO.in ") + E.what());
    }
    try {
        std::lock_guard<std::mutex> L(FReceiveLock);
        FPlayback.reset();
        FCodecs.reset();
    } catch (const std::exception& E) {
        Log(std::string("TVIO.out ") + E.what());
    }
    ClosePopup();
    FMutePattern.clear();
    Log("TVIO.Destroy.end", 3);
}

void TVisualInOut::Log(const std::string& Text, int Level) { WriteLog(Text, Level); }

// Also copes with leftovers of an earlier session: StopSession frees the capture and playback but
// keeps FCodecs, which is released here. Any exception during setup ends the call instead of
// leaving it half open.
void TVisualInOut::StartSession()
{
    ClosePopup();
    if (!Job) return;
    try {
        if (Job->RtpEndpoint) Job->RtpEndpoint->SetOnReceive(nullptr);
        FCapture.reset();
        std::lock_guard<std::mutex> L(FReceiveLock);
        FPlayback.reset();
        FCodecs.reset();
    } catch (const std::exception& E) {
        Log(std::string("SessionStart.FAcmIn.FAcmOut.Free ") + E.what());
    }
    TTelephonyEvents& Tel = Job->UserAgent.Telephony();
    try {
        TSDPObj& Media = Job->MediaSdp();
        FPayloadType = Media.FirstPayload();
        FSsrc = Job->LocalSdp.SessionId;
        FSendSequence = 0;
        // Forgets the previous stream's sequence numbers, so the new stream's packets are not
        // judged against them.
        FReceive = TRtpReceiveState{};
        FRemotePort = uint32_t(Job->RemoteSdp.AudioPort);
        FRemoteAddress = Job->RemoteSdp.Address;
        if (!Job->RtpEndpoint) throw std::runtime_error("no RTP endpoint");
        Job->RtpEndpoint->SetRemote(FRemoteAddress, uint16_t(FRemotePort));
        FRemoteIP = Job->RtpEndpoint->RemoteIP();

        // Codec and playback are built in locals, so the receive lock is held only for the two
        // moves, and an exception before then leaves the members empty. Select also fills FFormat,
        // which the lines below depend on.
        auto Codecs = std::make_unique<TCodecs>();
        const TSDPCodec* C = Media.FindCodec(FPayloadType);
        Codecs->Select(FPayloadType, C ? C->EncodingName : "", FFormat);
        FCodecName = Codecs->CodecName();
        FCodecKbps = Codecs->Codec->Kbps * 2;
        const int FrameMs = Codecs->Codec->FrameMs;

        auto Playback = std::make_unique<TACMOut>();
        // Multiplies before dividing to keep the precision: at 16000 bytes per second the limit is
        // 16000 * 500 / 1000 = 8000 bytes.
        Playback->MaxQueuedBytes = FFormat.AvgBytesPerSec * kMaxPlaybackQueueMs / 1000;
        Playback->Open(FFormat, OutputDeviceNumber(Tel.OutputDeviceName()));
        {
            std::lock_guard<std::mutex> L(FReceiveLock);
            FCodecs = std::move(Codecs);
            FPlayback = std::move(Playback);
        }

        FCapture = std::make_unique<TACMInThread>();
        // Samples per codec frame, the amount the RTP timestamp grows by with each packet: 8000 Hz
        // and 20 ms give 160.
        FTimestampStep = int32_t(std::lround(FFormat.SamplesPerSec * FrameMs / 1000.0));
        static thread_local std::mt19937 Gen{std::random_device{}()};
        // SendFrame adds the step before writing the header, so a start of 500 with a step of 160
        // puts 660 in the first packet.
        FTimestamp = std::uniform_int_distribution<uint32_t>(100, 999)(Gen);
        FCapture->DurationMs = FrameMs;
        FCapture->OnBufferFull = [this](TACMInThread* S, const int16_t* D, int N) { SendFrame(S, D, N); };
        FCapture->OnLog = [this](const std::string& Text) { Log(Text); };
        // Frames may arrive as soon as this runs, so the codecs, timestamp values and callbacks
        // that SendFrame needs are all set above.
        FCapture->Start(FFormat, InputDeviceNumber(Tel.InputDeviceName()));

        if (IsCurrent() && Ui) Ui->ShowCodec(this, FCodecName, FCodecKbps);
        SetTalking(Job->Connected);
        char Line[200];
        // The address is cut to 100 characters so that the port and codec number still fit in the
        // buffer.
        std::snprintf(Line, sizeof Line, "SESSION STARTED %s:%u codec=%d", FRemoteAddress.substr(0, 100).c_str(),
                      FRemotePort, FPayloadType);
        Log(Line);
        Job->RtpEndpoint->OnTerminated = [](TUDPClient*) {};
        // Comes last because ReceivePacket relies on the remote address, payload type, codecs and
        // playback being in place.
        Job->RtpEndpoint->SetOnReceive([this](TUDPClient*, const char* D, int N, const std::string& IP,
                                              uint16_t Port) {
            ReceivePacket(reinterpret_cast<const uint8_t*>(D), N, IP, Port);
        });
    } catch (const std::exception& E) {
        Log(std::string("SessionStart.Init ") + E.what());
        try {
            FCapture.reset();
            std::lock_guard<std::mutex> L(FReceiveLock);
            FPlayback.reset();
            FCodecs.reset();
        } catch (const std::exception& E2) {
            Log(std::string("SessionStart.inout.close ") + E2.what());
        }
        // The media could not be set up, so the call is ended; the return keeps the window from
        // being told that it is talking.
        Job->HangUp();
        return;
    }
    if (IsCurrent() && Ui) Ui->SetCallState(this, 3);
}

void TVisualInOut::SendFrame(TACMInThread*, const int16_t* Samples, int Bytes)
{
    TUDPClient* Endpoint = Job ? Job->RtpEndpoint.get() : nullptr;
    if (!Endpoint || !Endpoint->Active() || !FCodecs) return;
    FPacket.clear();
    // Sequence and timestamp advance before encoding, so a frame that fails to encode or send
    // leaves a gap in the numbering and later frames keep their place in time.
    FSendSequence = NextRtpSequence(FSendSequence);
    FTimestamp += uint32_t(FTimestampStep);
    WriteRtpHeader(FPacket, FPayloadType, FSendSequence, FTimestamp, FSsrc);
    try {
        // Muting does not stop the packets: the frame is replaced by a faint repeating pattern of
        // the same length. For 320 bytes that is 160 samples, the ten values repeated 16 times; it
        // is rebuilt only when the frame size changes.
        if (MutedNow()) {
            const size_t N = size_t(Bytes) / 2;
            if (FMutePattern.size() != N) {
                FMutePattern.resize(N);
                for (size_t i = 0; i < N; ++i) FMutePattern[i] = int16_t(kMutePattern[i % 10]);
            }
            FCodecs->Encode(FPacket, FMutePattern.data(), Bytes);
        } else {
            FCodecs->Encode(FPacket, Samples, Bytes);
        }
        if (Endpoint->Send(FPacket.data(), FPacket.size())) ++PacketsSent;
    } catch (const std::exception& E) {
        Log(std::string("Encode:") + E.what(), kPacketLogLevel);
    }
    // Measured on the captured samples, so the input meter still moves while muted.
    FInputLevel = ComputeSoundLevel(FInputLevel, Samples, Bytes);
}

// Holds FReceiveLock for the whole packet, decoding and PlayDecoded included. The mutex is not
// recursive, so nothing called from here may take it again, PlaybackPending among them.
void TVisualInOut::ReceivePacket(const uint8_t* Data, int Length, const std::string& IP, uint16_t Port)
{
    std::lock_guard<std::mutex> L(FReceiveLock);
    if (!FCodecs) return;
    try {
        // Voice is taken only from where the far end said it would send it.
        if (IP != FRemoteIP || Port != FRemotePort) {
            ++ForeignPackets;
            return;
        }
        TRtpPacketInfo Info;
        // A negative length would become a huge size_t, hence the clamp to 0.
        const TRtpVerdict V = CheckRtpPacket(Data, size_t(Length > 0 ? Length : 0), FPayloadType, FReceive, Info);
        char Line[160];
        switch (V) {
        case TRtpVerdict::TooShort:
            Log("Ignore rtpPacket size=" + std::to_string(Length), kPacketLogLevel);
            ++PacketsDropped;
            return;
        case TRtpVerdict::BadVersion:
            Log("Version not supported", kPacketLogLevel);
            ++PacketsDropped;
            return;
        case TRtpVerdict::WrongType:
            Log("Ignore data type (" + std::to_string(Info.PayloadType) + " <> " + std::to_string(FPayloadType) + ")",
                kPacketLogLevel);
            ++PacketsDropped;
            return;
        case TRtpVerdict::Malformed:
            Log("Ignore malformed rtpPacket size=" + std::to_string(Length), kPacketLogLevel);
            ++PacketsDropped;
            return;
        // A late packet is dropped, not put back in order.
        case TRtpVerdict::Late:
            std::snprintf(Line, sizeof Line, kOutOfOrder, int(Info.Sequence), int(FReceive.Sequence));
            Log(Line, kPacketLogLevel);
            ++PacketsDropped;
            return;
        case TRtpVerdict::Accept:
            break;
        }
        if (Info.Restart) Log(kRestarted, kPacketLogLevel);
        if (Info.Lost > 0) Log("Missed " + std::to_string(Info.Lost) + " packets", kPacketLogLevel);
        if (Info.CsrcCount) Log("CC Count " + std::to_string(Info.CsrcCount), kPacketLogLevel);
        if (Info.Padding) Log("Ignore " + std::to_string(Info.Padding) + " Bytes peddingData", kPacketLogLevel);
        if (Info.Extension) Log("Extention present", kPacketLogLevel);
        if (Info.Marker) Log("Marker present", kPacketLogLevel);
        // A packet without voice data counts neither as played nor as dropped, and the losses
        // noticed with it are not added to FramesConcealed.
        if (Info.Length == 0) {
            Log("Ignore (size < 0)", kPacketLogLevel);
            return;
        }
        if (Info.Lost > 0) FramesConcealed += uint64_t(Info.Lost);
        // A decoding error costs only this packet, which is then missing from PacketsPlayed.
        try {
            FCodecs->Decode(Data + Info.Offset, int(Info.Length), Info.Lost,
                            [this](const int16_t* S, int N) { PlayDecoded(S, N); });
            ++PacketsPlayed;
        } catch (const std::exception& E) {
            Log(std::string("Decode:") + E.what(), kPacketLogLevel);
        }
    } catch (const std::exception& E) {
        Log(E.what(), kPacketLogLevel);
    }
}

int TVisualInOut::PlaybackPending()
{
    // Keeps the count from being read while the receive thread is writing to the playback.
    std::lock_guard<std::mutex> L(FReceiveLock);
    return FPlayback ? FPlayback->PlayingCount() : 0;
}

// Runs inside ReceivePacket's lock and must not lock again. Muting silences the far end's voice
// too, while decoding and the output meter carry on. FPlayback is null once StopSession has freed
// it.
void TVisualInOut::PlayDecoded(const int16_t* Samples, int Bytes)
{
    if (!MutedNow() && FPlayback) FPlayback->Write(Samples, uint32_t(Bytes));
    FOutputLevel = ComputeSoundLevel(FOutputLevel, Samples, Bytes);
}

// Each step has its own try block, so a failure in one is logged and the rest still run.
void TVisualInOut::StopSession()
{
    Log("SESSION END...");
    if (Job && Job->RtpEndpoint) Job->RtpEndpoint->OnTerminated = nullptr;
    try {
        FCapture.reset();
        Log("IN closed", 3);
    } catch (const std::exception& E) {
        Log(std::string("IN closing ") + E.what());
    }
    // Mute does not carry over to the next session. Clearing it after the capture is gone keeps
    // live microphone sound from slipping out at the end.
    SetMuted(false);
    try {
        SetTalking(false);
    } catch (const std::exception& E) {
        Log(std::string("setTalkingFalse ") + E.what());
    }
    try {
        if (Job && Job->RtpEndpoint) {
            Job->RtpEndpoint->SetActive(false);
            Job->RtpEndpoint->SetOnReceive(nullptr);
        }
        Log("UDP closed", 3);
    } catch (const std::exception& E) {
        Log(std::string("UDP closing ") + E.what());
    }
    try {
        std::lock_guard<std::mutex> L(FReceiveLock);
        FPlayback.reset();
        Log("OUT closed", 3);
    } catch (const std::exception& E) {
        Log(std::string("OUT closing ") + E.what());
    }
    if (IsCurrent() && Ui) Ui->SetCallState(this, 0);
    FMutePattern.clear();
}

// The popup appears for any incoming call, but only the current one may change the controller's
// state and the number on the phone device.
void TVisualInOut::IncomingCall()
{
    if (!Job || !Job->Incoming) return;
    if (IsCurrent()) {
        if (Ui) Ui->SetCallState(this, 2);
        Job->UserAgent.Telephony().SetDisplayNumber(UserOfUri(Job->RemoteUri));
    }
    if (Ui) {
        Ui->ShowPopup(this);
        FPopupShown = true;
    }
}

void TVisualInOut::ClosePopup()
{
    if (!FPopupShown) return;
    // Cleared before the call, so a nested or repeated close does nothing even if the window
    // throws. Exceptions are swallowed because the destructor also comes through here.
    FPopupShown = false;
    try {
        if (Ui) Ui->ClosePopup(this);
    } catch (...) {
    }
}

void TVisualInOut::SetTalking(bool Flag)
{
    if (Flag == FTalking) return;
    FTalking = Flag;
    if (Ui) Ui->TalkingChanged(this, Flag);
    // Only the current call clears the codec text, so a call ending in the background does not
    // wipe what another one shows.
    if (!Flag && IsCurrent() && Ui) Ui->ShowCodec(this, "", 0);
}
