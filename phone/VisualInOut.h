#pragma once
// TVisualInOut: the media of one SIP call. Captured sound is encoded with
// the negotiated codec and sent as one RTP packet per codec frame to the
// address and port of the remote description; received packets from there
// are checked, decoded and played. It feeds the level meters and reports
// the call's state to the phone window through TPhoneMediaUi.
//
// Threads: SendFrame runs on the capture thread, ReceivePacket and
// PlayDecoded on the RTP endpoint's receive thread, everything else on the
// GUI thread. StopSession stops the capture and closes the endpoint before
// the codec and the playback go away, so no handler runs on freed objects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "phone/AudioIO.h"
#include "phone/Codecs.h"
#include "phone/Rtp.h"
#include "phone/SipCall.h"

class TVisualInOut;

// What the call media asks of the phone window, its popup and the phone
// controller. The phone window's code supplies it; without one these steps
// are skipped, as when no window exists.
class TPhoneMediaUi {
public:
    virtual ~TPhoneMediaUi() = default;
    // The controller's call state: 0 none, 2 ringing, 3 talking.
    virtual void SetCallState(TVisualInOut* Media, int State) = 0;
    // The status line's codec text and bit rate; empty text clears them.
    virtual void ShowCodec(TVisualInOut* Media, const std::string& Codec, double Kbps) = 0;
    // The incoming-call popup: shown for a new incoming call, closed when
    // the session starts or the call goes away.
    virtual void ShowPopup(TVisualInOut* Media) = 0;
    virtual void ClosePopup(TVisualInOut* Media) = 0;
    // The call connected or ended: its element stops ringing and talks.
    virtual void TalkingChanged(TVisualInOut*, bool) {}
};

class TVisualInOut : public TSipVisualInOut {
public:
    // The playback queue holds at most this much voice; a peer sending
    // faster than real time loses the excess instead of growing it.
    static constexpr uint32_t kMaxPlaybackQueueMs = 500;
    static constexpr int kMutePattern[10] = {-1, 3, 9, 1, -10, -1, 15, 12, 9, 1};

    explicit TVisualInOut(TSipJobCallBase* Job);
    ~TVisualInOut() override;

    void StartSession() override;
    void StopSession() override;
    void IncomingCall() override;

    void SetTalking(bool Flag);
    void ClosePopup();

    // Capture thread: one captured frame.
    void SendFrame(TACMInThread* Sender, const int16_t* Samples, int Bytes);
    // Receive thread: one datagram from the RTP endpoint.
    void ReceivePacket(const uint8_t* Data, int Length, const std::string& IP, uint16_t Port);
    // Receive thread: one decoded frame.
    void PlayDecoded(const int16_t* Samples, int Bytes);

    uint32_t InputLevel() const { return FInputLevel; }
    uint32_t OutputLevel() const { return FOutputLevel; }
    std::string CodecName() const { return FCodecName; }
    double CodecKbps() const { return FCodecKbps; }
    bool Talking() const { return FTalking; }
    int PayloadType() const { return FPayloadType; }
    uint32_t Ssrc() const { return FSsrc; }
    int32_t TimestampStep() const { return FTimestampStep; }
    // Blocks of received voice the playback still holds, queued or on the
    // device; 0 without a playback. GUI thread (a block counts until its
    // completion has run there).
    int PlaybackPending();

    // Counters of the receive side, for tests and the log.
    std::atomic<uint64_t> PacketsSent{0}, PacketsPlayed{0}, PacketsDropped{0}, FramesConcealed{0};
    std::atomic<uint64_t> ForeignPackets{0};  // from another address than the far end's

    static TPhoneMediaUi* Ui;

private:
    void Log(const std::string& Text, int Level = 0);

    // Held by the receive thread for each packet and by the GUI thread while
    // it replaces or frees the codecs and the playback the packets go to.
    std::mutex FReceiveLock;
    std::unique_ptr<TACMInThread> FCapture;
    std::unique_ptr<TACMOut> FPlayback;
    uint16_t FSendSequence = 0;
    TRtpReceiveState FReceive;
    std::string FRemoteAddress;
    uint32_t FRemotePort = 0;
    std::string FRemoteIP;             // resolved, set before packets are taken
    audio::TWaveFormat FFormat;
    int FPayloadType = 0;
    std::unique_ptr<TCodecs> FCodecs;
    uint32_t FSsrc = 0;
    bool FTalking = false;
    int32_t FTimestampStep = 0;
    uint32_t FTimestamp = 0;
    std::atomic<uint32_t> FInputLevel{0}, FOutputLevel{0};
    std::vector<uint8_t> FPacket;      // one outgoing packet, reused
    std::vector<int16_t> FMutePattern;
    std::string FCodecName;
    double FCodecKbps = 0;
    // Muted as the capture and receive threads read it (set on the GUI thread).
    bool MutedNow() const { return __atomic_load_n(&Muted, __ATOMIC_RELAXED); }
    bool FPopupShown = false;
};
