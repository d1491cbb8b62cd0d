// Real-time scheduling for the program's thread where the desktop allows
// it, asked for once the first frame is up and never waited for: frames
// then wake on time even when other programs keep the processor busy.
#pragma once

// Asks for it, in the order the system may grant it: directly, through
// RealtimeKit on the system bus, or as a short time slice. A refusal, or no
// answer, leaves scheduling as it was and says nothing.
void AskForRealtimeFrames();

// Reads RealtimeKit's answer when it has come; never waits.
void ReadRealtimeAnswer();
// The system bus's descriptor while an answer is awaited, else -1; and the
// milliseconds of patience left for it, else -1.
int RealtimeAnswerFd();
int RealtimePatienceLeftMs();
// Lets go of the system bus.
void ReleaseRealtime();

// realtime_kit.cpp: the conversation with RealtimeKit, started without
// waiting; false when there is no system bus to have it on.
bool StartAskingRealtimeKit();
// Reads what has arrived. True once the conversation is over (granted,
// refused, or out of patience); granted then says which.
bool RealtimeKitAnswered(bool* granted);
int RealtimeKitFd();
int RealtimeKitPatienceLeftMs();
void StopAskingRealtimeKit();

// realtime.cpp, for realtime_kit.cpp: the priority asked for, and the limit
// on real-time CPU time without a pause set below the service's maximum, with
// the kernel's warning at its soft limit taken as the signal to go back to
// normal scheduling. False if no such limit could be set.
constexpr int RealtimePriority = 1;
bool LimitRealtimeRun(long long maximumMicroseconds);
