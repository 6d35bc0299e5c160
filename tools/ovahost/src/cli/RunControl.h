// Why a run stops before the end of its captures: SIGINT or SIGTERM, a
// failed output, or --count reached. The capture loop asks StopRequested
// once per packet; what was decoded is still flushed and summed up.
#pragma once

namespace ovahost {

enum class StopReason { kNone, kInterrupted, kTerminated, kOutputFailed, kCountReached };

// SIGINT and SIGTERM request a stop (the second of them ends the process at
// once); SIGPIPE is ignored, so that a closed pipe shows as a failed write.
void InstallStopHandlers();
void RequestStop(StopReason reason);
bool StopRequested();
StopReason StopReasonOf();
// 130 for SIGINT, 143 for SIGTERM, as a shell reports a process ended by them.
int SignalExitStatus(StopReason reason);

}  // namespace ovahost
