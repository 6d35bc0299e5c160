#include "cli/App.h"

#include <pcap/pcap.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "OvaLogService.h"
#include "OvdIP_Common.h"
#include "capture/CaptureReader.h"
#include "capture/LiveCapture.h"
#include "capture/SegmentDistributor.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/RunControl.h"
#include "config/DecoderConfig.h"
#include "driver/MessageDriver.h"
#include "driver/MessageRecord.h"
#include "driver/SegmentMessages.h"
#include "extract/ExtractDirectory.h"
#include "extract/FileExtractor.h"
#include "hostobjects/DecoderSite.h"
#include "module/ModuleLoader.h"
#include "output/MessageWriters.h"
#include "output/OutputStream.h"
#include "packet/PacketDecoder.h"
#include "sessions/SessionViews.h"
#include "sessions/TlsGate.h"
#include "stream/CaptureClock.h"
#include "stream/StreamMessages.h"
#include "transfers/TransferOutput.h"

#ifndef OVAHOST_VERSION
#define OVAHOST_VERSION "0.0.0"
#endif

namespace ovahost {
namespace {

void Error(std::FILE* err, const std::string& text) {
    std::fprintf(err, "ovahost: %s\n", text.c_str());
}

// The logging service for the length of a run: COM on this thread, the
// classes registered before any module loads, revoked after it unloads.
class LogServiceScope {
public:
    bool Start(const Options& options, std::FILE* err, std::string& error) {
        comInitialised_ = CoInitialize(nullptr) >= 0;
        if (!options.logFile.empty()) {
            if (!OvaLogServiceOpenSink(options.logFile.c_str())) {
                error = "--log-file '" + options.logFile + "': cannot open for appending";
                return false;
            }
        } else {
            OvaLogServiceSetSink(err);
        }
        if (options.logThreshold) {
            OvaLogServiceSetThreshold(kModuleLogCategory, *options.logThreshold);
        }
        registered_ = OvaLogServiceRegister() >= 0;
        return true;
    }
    ~LogServiceScope() {
        if (registered_) OvaLogServiceRevoke();
        OvaLogServiceSetSink(nullptr);
        OvaLogServiceClearCategories();
        if (comInitialised_) CoUninitialize();
    }

private:
    bool comInitialised_ = false;
    bool registered_ = false;
};

// A decoder from the module, released when the run ends.
struct DecoderHandle {
    IOvaProtocolDecoder* decoder = nullptr;
    ~DecoderHandle() {
        if (decoder != nullptr) decoder->Release();
    }
};

// A configuration document from a file, read up to kMaxConfigDocument bytes:
// a device or a huge file is refused instead of read without end.
std::optional<std::string> ReadTextFile(const std::string& path, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot read (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(kMaxConfigDocument) + 1, '\0');
    const std::size_t n = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        error = std::string("cannot read (") + std::strerror(readError) + ")";
        return std::nullopt;
    }
    if (n > static_cast<std::size_t>(kMaxConfigDocument)) {
        error = "larger than " + std::to_string(kMaxConfigDocument) + " bytes";
        return std::nullopt;
    }
    text.resize(n);
    return text;
}

// A filter that does not compile for Ethernet is taken as a usage error
// before any output; per-file compilation then follows each file's link type.
bool CheckFilter(const std::string& expression, std::string& error) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    if (dead == nullptr) return true;
    bpf_program program{};
    const bool ok = pcap_compile(dead, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (ok) {
        pcap_freecode(&program);
    } else {
        error = pcap_geterr(dead);
    }
    pcap_close(dead);
    return ok;
}

// What a pipeline counted, for the summary (summed over the workers).
struct WorkCounts {
    std::uint64_t messages = 0;
    std::uint64_t decodeFailures = 0;
    std::uint64_t heldBack = 0;
    std::uint64_t transfers = 0;
    StreamStats stream;
};

struct RunTotals {
    PacketCounts packets;
    std::size_t filesRead = 0;
};

// Reads one capture file through the packet path into `sink`. False when the
// file could not be read to its end; the error is already printed. `Sink`:
// a SegmentSink, or the threaded run's final sink, whose OnSegment is then
// called without a virtual call for every segment.
template <typename Sink>
bool ReadCapture(const std::string& path, std::uint32_t fileIndex, const Options& options,
                 Sink& sink, RunTotals& totals, ProgressLine& progress, std::FILE* err) {
    std::string error;
    std::unique_ptr<CaptureReader> reader = CaptureReader::Open(path, fileIndex, error);
    if (!reader) {
        Error(err, "capture '" + path + "': " + error);
        return false;
    }
    if (!options.filter.empty() && !reader->SetFilter(options.filter, error)) {
        Error(err, "capture '" + path + "': filter '" + options.filter + "': " + error);
        return false;
    }
    ++totals.filesRead;
    PacketDecoder packets(reader->LinkType());
    bool complete = true;
    progress.Begin(path, reader->TotalBytes());
    CaptureFrame frame;
    TcpSegment segment;
    while (!StopRequested()) {
        const CaptureReader::Next next = reader->ReadNext(frame, error);
        if (next == CaptureReader::Next::End) break;
        if (next == CaptureReader::Next::Damaged) {
            // A read that a stop signal interrupted is no damage.
            complete = StopRequested();
            break;
        }
        if (packets.DecodeInto(frame.data, frame.meta, segment)) sink.OnSegment(segment);
        // Every packet read counts, also those a filter skipped.
        const std::uint64_t read = reader->FramesRead();
        if (progress.Due(read)) progress.Update(reader->BytesRead(), read);
    }
    progress.End();
    totals.packets += packets.Counts();
    if (!complete) {
        Error(err, "warning: capture '" + path + "' is cut off or damaged after frame " +
                       std::to_string(reader->FramesRead()) + ": " + error);
    }
    return complete;
}

// Standard output and standard error are one terminal: the progress line
// must be cleared before an output line.
bool SameTerminal(std::FILE* out, std::FILE* err) {
    if (::isatty(::fileno(out)) != 1 || ::isatty(::fileno(err)) != 1) return false;
    struct stat a {
    }, b{};
    if (::fstat(::fileno(out), &a) != 0 || ::fstat(::fileno(err), &b) != 0) return true;
    return a.st_rdev == b.st_rdev;
}

std::string Plural(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Reads the interface into `sink` until SIGINT or SIGTERM, then ends it as a
// file ends (open connections flushed). False when the interface failed.
bool ReadLive(LiveCapture& live, const Options& options, SegmentSink& sink, RunTotals& totals,
              std::FILE* err) {
    ++totals.filesRead;
    PacketDecoder packets(live.LinkType());
    StopOnSignals stopOnSignals(live);
    if (!options.quiet) {
        const char* name = pcap_datalink_val_to_name(live.LinkType());
        std::fprintf(err, "ovahost: capturing on '%s' (link type %s); Ctrl-C ends\n",
                     options.interface.c_str(), name != nullptr ? name : "?");
        std::fflush(err);
    }
    CaptureFrame frame;
    std::string error;
    CaptureReader::Next next;
    TcpSegment segment;
    // A failed output or --count ends a live run too.
    while (!StopRequested() && (next = live.ReadNext(frame, error)) == CaptureReader::Next::Frame) {
        if (packets.DecodeInto(frame.data, frame.meta, segment)) sink.OnSegment(segment);
    }
    sink.OnCaptureEnd();
    totals.packets += packets.Counts();
    if (next == CaptureReader::Next::Damaged) {
        Error(err, "capture on '" + options.interface + "' failed after frame " +
                       std::to_string(live.FramesRead()) + ": " + error);
        return false;
    }
    return true;
}

// -i: the interface, opened before the module loads, so that a missing right
// to capture costs one line and no work. Empty with the error printed.
std::unique_ptr<LiveCapture> OpenLive(const Options& options, std::FILE* err) {
    std::string error;
    LiveCapture::Failure failure = LiveCapture::Failure::None;
    std::unique_ptr<LiveCapture> live = LiveCapture::Open(
        LiveOptions{options.interface, options.filter, options.saveFile, options.bufferKiB}, error,
        failure);
    if (!live) Error(err, error);
    return live;
}

// The kernel's counters of a live capture, after the summary.
void WriteLiveSummary(const LiveCapture& live, const Options& options, std::FILE* err) {
    LiveStatistics kernel;
    if (!live.Statistics(kernel)) return;
    std::fprintf(err,
                 "ovahost: interface '%s': %s received, %s dropped by the kernel, %s dropped by "
                 "the interface\n",
                 options.interface.c_str(), Plural(kernel.received, "packet").c_str(),
                 std::to_string(kernel.droppedByKernel).c_str(),
                 std::to_string(kernel.droppedByInterface).c_str());
}

// The capture files, one after the other, into `sink`: one capture, whose
// connections carry on from file to file (as rotation cuts them) and end after
// the last file. False when one could not be read to its end.
template <typename Sink>
bool ReadCaptures(const Options& options, Sink& sink, RunTotals& totals, ProgressLine& progress,
                  std::FILE* err) {
    bool allRead = true;
    for (std::size_t i = 0; i < options.captures.size() && !StopRequested(); ++i) {
        allRead &= ReadCapture(options.captures[i], static_cast<std::uint32_t>(i), options, sink,
                               totals, progress, err);
    }
    sink.OnCaptureEnd();
    return allRead;
}

// module /usr/lib/ova/modules/Ovp_RFC_959_FTP.so: FTP 1.0 (RFC)
// The module's own name and version, from its configuration document.
std::string ModuleVersionLine(const Options& options) {
    const std::string path =
        options.module.empty() ? FindDefaultModule(ExecutableDir()) : options.module;
    std::string error;
    const std::unique_ptr<LoadedModule> module = LoadedModule::Load(path, error);
    std::optional<std::string> document;
    if (module) document = FetchConfigDocument(module->GetXMLConfig(), error);
    std::optional<DecoderConfig> config;
    if (document) config = ParseDecoderConfig(*document, error);
    if (!config) return "module " + path + ": " + error;
    return "module " + path + ": " + config->name + " " + config->version +
           (config->family.empty() ? std::string() : " (" + config->family + ")");
}

// --help and --version: the exit status when one of them was asked for.
std::optional<int> AnswerInfoOption(const Options& options, std::FILE* out, std::FILE* err) {
    if (options.help) {
        std::fputs(UsageText().c_str(), out);
        return kExitOk;
    }
    if (options.version) {
        std::fprintf(out, "ovahost %s\n%s\n%s\n", OVAHOST_VERSION,
                     ModuleVersionLine(options).c_str(), pcap_lib_version());
        return kExitOk;
    }
    if (options.listInterfaces) {
        std::string error;
        if (!LiveCapture::ListInterfaces(out, error)) {
            Error(err, "--list-interfaces: " + error);
            return kExitFailure;
        }
        return kExitOk;
    }
    return std::nullopt;
}

// What a run sets up before it creates a decoder: the extraction directory,
// the module and the ports its configuration document binds.
struct Composition {
    std::unique_ptr<ExtractDirectory> extractDirectory;
    std::string modulePath;
    std::unique_ptr<LoadedModule> module;
    DecoderConfig config;
};

// Checks the filter and the extraction directory before any capture is read,
// then loads the module and reads its configuration. The exit status when
// something could not be used; the error is already printed.
std::optional<int> Compose(const Options& options, LogServiceScope& logService,
                           Composition& composition, std::FILE* err) {
    std::string error;
    if (!options.filter.empty() && !CheckFilter(options.filter, error)) {
        Error(err, "filter '" + options.filter + "': " + error);
        return kExitUsage;
    }
    if (!options.extractDir.empty()) {
        composition.extractDirectory = ExtractDirectory::Open(options.extractDir, error);
        if (!composition.extractDirectory) {
            Error(err, "--extract '" + options.extractDir + "': " + error);
            return kExitFailure;
        }
    }
    if (!logService.Start(options, err, error)) {
        Error(err, error);
        return kExitFailure;
    }

    composition.modulePath =
        options.module.empty() ? FindDefaultModule(ExecutableDir()) : options.module;
    composition.module = LoadedModule::Load(composition.modulePath, error);
    if (!composition.module) {
        Error(err, "module '" + composition.modulePath + "': " + error);
        return kExitFailure;
    }

    const std::string documentName =
        options.configFile.empty() ? "configuration document of '" + composition.modulePath + "'"
                                   : "configuration document '" + options.configFile + "'";
    const std::optional<std::string> document =
        options.configFile.empty() ? FetchConfigDocument(composition.module->GetXMLConfig(), error)
                                   : ReadTextFile(options.configFile, error);
    if (!document) {
        Error(err, documentName + ": " + error);
        return kExitFailure;
    }
    std::optional<DecoderConfig> config = ParseDecoderConfig(*document, error);
    if (!config) {
        Error(err, documentName + ": " + error);
        return kExitFailure;
    }
    if (config->tcpPorts.empty()) {
        Error(err, documentName + ": binds no TCP port");
        return kExitFailure;
    }
    composition.config = std::move(*config);
    // --port: FTP on further ports, besides those the document binds.
    composition.config.tcpPorts.insert(options.ports.begin(), options.ports.end());
    return std::nullopt;
}

// A decoder of the module, initialised with `site`. False when the module
// refused; the error is already printed.
bool CreateDecoder(const Composition& composition, DecoderSite& site, DecoderHandle& decoder,
                   std::FILE* err) {
    const OvaStatus created = composition.module->GetDecoder()(0, &decoder.decoder);
    if (created != kOvaOk || decoder.decoder == nullptr) {
        Error(err, "module '" + composition.modulePath + "': creating a decoder failed (status " +
                       std::to_string(created) + ")");
        return false;
    }
    const OvaStatus initialised = decoder.decoder->Initialise(&site);
    if (initialised != kOvaOk) {
        Error(err, "module '" + composition.modulePath + "': Initialise failed (status " +
                       std::to_string(initialised) + ")");
        return false;
    }
    return true;
}

// The stages from captured segment to output, wired for one run: the segment
// or stream stage, the driver, and the message writer or (--transfers) the
// transfer tracker with its writer and (--extract) its file extractor.
class Pipeline {
public:
    // `workers`: how many pipelines share the run (each takes its share of the
    // stream stage's limits); `transfers`: where a worker's transfer records go
    // instead of the writer (the merging thread numbers and writes them).
    Pipeline(const Options& options, const Composition& composition, IOvaProtocolDecoder& decoder,
             DecoderSite& site, OutputStream& out, std::FILE* err, std::size_t workers = 1,
             ITransferRecordSink* transfers = nullptr)
        : options_(options),
          ports_(composition.config.tcpPorts),
          writer_(MakeMessageWriter(options, out)),
          transferWriter_(out, options.format == OutputFormat::Jsonl, options.captures),
          extractor_(composition.extractDirectory
                         ? std::make_unique<FileExtractor>(*composition.extractDirectory, err,
                                                           options.extractListings)
                         : nullptr),
          sessionViews_(options.commands || options.sessions
                            ? std::make_unique<SessionViews>(SessionConfig(options), out)
                            : nullptr),
          tracker_(sessionViews_ ? sessionViews_->TransferSink()
                   : transfers   ? *transfers
                                 : transferWriter_,
                   &OvdIP_GenerateSessionID),
          feed_(tracker_),
          driver_(decoder, site, consumers_, options.display),
          segments_(composition.config.tcpPorts, driver_),
          gate_(driver_),
          streams_(composition.config.tcpPorts, gate_,
                   options.transfers || sessionViews_ ? &tracker_ : nullptr,
                   kMaxConnections / workers, kStreamMemoryBudget / workers) {
        // Every consumer reads each decoded record: the transfer feed before
        // the session views, whose commands take its transfer records.
        if (options.transfers || sessionViews_) consumers_.Add(feed_);
        if (sessionViews_) consumers_.Add(sessionViews_->Consumer());
        if (!options.transfers && !sessionViews_) consumers_.Add(*writer_);
        TransferByteSinkFactory files;
        if (extractor_) {
            files = [this](const TransferRecord& record) { return extractor_->Open(record); };
            transferWriter_.SetExtractColumns(true);
        }
        if (sessionViews_) {
            sessionViews_->Wire(tracker_, std::move(files), gate_);
        } else if (files) {
            tracker_.SetByteSinkFactory(std::move(files));
        }
    }

    SegmentSink& Sink() {
        return options_.segments ? static_cast<SegmentSink&>(segments_) : streams_;
    }

    // After the last capture: the transfers still open are reported.
    void Finish() {
        if (options_.transfers) {
            tracker_.Finish();
            transferWriter_.Finish();
        }
        if (sessionViews_) {
            tracker_.Finish();
            sessionViews_->Finish();
        }
    }

    // A worker's end of input: the transfers still open are reported (its
    // records go to the merging thread, which ends the writer).
    void FinishWorker() {
        if (options_.transfers) tracker_.Finish();
    }

    StreamMessages& Streams() { return streams_; }
    TransferTracker& Tracker() { return tracker_; }

    WorkCounts Counts() const {
        return WorkCounts{driver_.Messages(), driver_.DecodeFailures(), gate_.HeldBackMessages(),
                          tracker_.Reported(), streams_.Stats()};
    }

    void WriteSummary(const RunTotals& totals, std::FILE* err) const {
        WriteSummary(totals, Counts(), err);
    }

    // The lines on standard error after the output; `counts` are those of
    // every worker summed.
    void WriteSummary(const RunTotals& totals, const WorkCounts& counts, std::FILE* err) const {
        std::fprintf(err, "ovahost: %s, %s, %s, %s; skipped: %s, %s\n",
                     Plural(totals.filesRead, "capture").c_str(),
                     Plural(totals.packets.packets, "packet").c_str(),
                     Plural(totals.packets.tcp, "TCP segment").c_str(),
                     Plural(counts.messages, "message").c_str(),
                     Plural(totals.packets.malformed, "malformed packet").c_str(),
                     Plural(totals.packets.fragments, "fragment").c_str());
        const std::string reassembly =
            options_.segments ? std::string()
                              : StreamMessages::SummaryTextOf(counts.stream, options_.captures);
        if (!reassembly.empty()) std::fprintf(err, "ovahost: reassembly: %s\n", reassembly.c_str());
        if (options_.transfers) {
            std::fprintf(err, "ovahost: %s\n", Plural(counts.transfers, "transfer").c_str());
        }
        if (sessionViews_) sessionViews_->WriteSummary(err);
        if (counts.heldBack != 0) {
            std::fprintf(err, "ovahost: %s after a switch to TLS not decoded\n",
                         Plural(counts.heldBack, "message").c_str());
        }
        if (extractor_) {
            const ExtractStats& x = extractor_->Stats();
            const std::string incomplete =
                x.incomplete != 0 ? "; " + std::to_string(x.incomplete) + " incomplete" : "";
            std::fprintf(err, "ovahost: extracted %s to '%s' (%s, %s zero-filled)%s\n",
                         Plural(x.files, "file").c_str(), options_.extractDir.c_str(),
                         Plural(x.bytes, "byte").c_str(), std::to_string(x.missingBytes).c_str(),
                         incomplete.c_str());
        }
        if (counts.decodeFailures != 0) {
            std::fprintf(err, "ovahost: the decoder refused %s\n",
                         Plural(counts.decodeFailures, "message").c_str());
        }
        if (counts.messages == 0 && totals.packets.tcp != 0) {
            std::string ports;
            for (const std::uint16_t port : ports_) {
                ports += (ports.empty() ? "" : ", ") + std::to_string(port);
            }
            std::fprintf(err,
                         "ovahost: no FTP message on TCP port%s %s; for FTP on another port: "
                         "--port N\n",
                         ports_.size() == 1 ? "" : "s", ports.c_str());
        }
    }

    // A file that could not be written is a failure, though every other result stands.
    bool ExtractionFailed() const { return extractor_ && extractor_->Stats().incomplete != 0; }
    // Before each line the extractor writes to standard error.
    void SetBeforeError(std::function<void()> hook) {
        if (extractor_) extractor_->SetBeforeError(std::move(hook));
    }

private:
    static SessionViewConfig SessionConfig(const Options& o) {
        const SessionViewFormat format = o.format == OutputFormat::Jsonl ? SessionViewFormat::kJsonl
                                         : o.format == OutputFormat::Zeek ? SessionViewFormat::kZeek
                                         : o.format == OutputFormat::ZeekJson
                                             ? SessionViewFormat::kZeekJson
                                             : SessionViewFormat::kText;
        return SessionViewConfig{o.commands, format, o.showPasswords, o.captures, o.zeekCommands};
    }

    static std::unique_ptr<IMessageConsumer> MakeMessageWriter(const Options& options,
                                                               OutputStream& out) {
        OutputOptions outputOptions{options.showPasswords, options.captures};
        if (options.format == OutputFormat::Jsonl) {
            return std::make_unique<JsonlWriter>(out, std::move(outputOptions));
        }
        return std::make_unique<TextWriter>(out, std::move(outputOptions));
    }

    const Options& options_;
    std::set<std::uint16_t> ports_;
    std::unique_ptr<IMessageConsumer> writer_;
    // --transfers: the decoded messages feed the transfer tracker, whose
    // records are the output.
    TransferWriter transferWriter_;
    // --extract: declared before the tracker, whose open transfers hold its files.
    std::unique_ptr<FileExtractor> extractor_;
    // --commands, --sessions: take the transfer records and the decoded messages.
    std::unique_ptr<SessionViews> sessionViews_;
    TransferTracker tracker_;
    TransferFeed feed_;
    MessageFanOut consumers_;
    MessageDriver driver_;
    SegmentMessages segments_;
    // After AUTH TLS answered 234, no message of that connection reaches the decoder.
    TlsGate gate_;
    StreamMessages streams_;
};

// --threads N: one reader thread, N workers that each own the connections of
// some host pairs (a whole Pipeline with its own decoder), and this thread,
// which merges the workers' output into the order of one thread.
//
// Every record a worker produces is stamped with where one thread would have
// produced it: the packet (file and frame) whose segment or clock tick was
// being handled, then the phase within that packet (an idle sweep's holes
// given up in the order their directions began to hold bytes, the sweep's
// connections in the order of their endpoints, the segment itself), then,
// at the end of input, the connections in the order of their endpoints and
// the transfer dialogues in the order of theirs. Each
// worker's stamps only grow, so a k-way merge over the workers' buffers,
// taking only what lies at or before the packet every worker has reached,
// writes the records in the order of one thread. Transfers are numbered by
// the merge: a worker tells where it gave each local number, and the merge
// gives the next global one in that order.
namespace threaded {

constexpr std::uint64_t kEndOfInput = UINT64_MAX;
// After this many segments (at least) the reader tells every worker how far
// it has read and hands on every partly filled batch, so that an idle
// worker's progress lets the merge move on.
constexpr std::uint64_t kProgressSegments = 4096;

// The progress interval of a run of `workers`: about a full batch per worker,
// so that the flush after a tick publishes few half-empty batches. Each
// publish usually wakes a worker that drained its ring and sleeps (a system
// call and a processor woken); at 4,096 segments and 8 workers every batch
// went out half full and the wake-ups took a seventh of the reader's time.
std::uint64_t ProgressInterval(std::size_t workers) {
    return std::max<std::uint64_t>(kProgressSegments, workers * PacketBatch::kMaxItems);
}

std::uint64_t PacketIndex(const PacketMeta& meta) {
    return (static_cast<std::uint64_t>(meta.fileIndex) << 40) | meta.frame;
}

using Key = std::pair<Endpoint, Endpoint>;

// Where a record stands in the order of one thread (the worker breaks ties).
struct Stamp {
    enum Phase : std::uint8_t { kWaitedHoles, kByKey, kSegment, kDialogues };
    std::uint64_t packet = 0;
    Phase phase = kSegment;
    std::uint64_t holder = 0;  // kWaitedHoles: the holder stamp of the hole's direction
    Key key{};

    bool operator<(const Stamp& o) const {
        if (packet != o.packet) return packet < o.packet;
        if (phase != o.phase) return phase < o.phase;
        if (holder != o.holder) return holder < o.holder;
        return key < o.key;
    }
};

struct Entry {
    enum class Kind : std::uint8_t { kBytes, kRecord, kNumber, kTransfer };
    Stamp stamp;
    Kind kind = Kind::kBytes;
    std::size_t offset = 0;  // kBytes, kRecord: where its bytes lie in the block's
    std::size_t length = 0;
    std::uint64_t number = 0;  // kNumber: the worker's own transfer number
    std::unique_ptr<TransferRecord> transfer;
};

// What a worker produced between two hand-overs: the entries, and the bytes
// of all of them in one buffer. Blocks go back to their worker once written,
// so that their buffers are used again and nothing that one thread allocated
// is freed by another per record.
struct Block {
    // A new block takes room for about a batch's output at once: grown from
    // empty by doubling, each block copied its bytes again and again into
    // memory never touched before (page faults, a fifth of the workers'
    // kernel time at 10,000 sessions). Room reserved and not used costs no
    // memory.
    static constexpr std::size_t kReservedBytes = std::size_t{1} << 21;
    static constexpr std::size_t kReservedEntries = 2 * PacketBatch::kMaxItems;

    std::string bytes;
    std::vector<Entry> entries;

    static Block Reserved() {
        Block b;
        b.bytes.reserve(kReservedBytes);
        b.entries.reserve(kReservedEntries);
        return b;
    }

    void Add(const Stamp& stamp, Entry::Kind kind, std::string_view text) {
        Entry& e = entries.emplace_back();
        e.stamp = stamp;
        e.kind = kind;
        e.offset = bytes.size();
        e.length = text.size();
        bytes.append(text);
    }
};

// One worker's side of the merge: `local` is its own; `shared`, `spare`,
// `reached` and `done` are handed over under the merge's lock.
struct WorkerOutput {
    Block local;
    std::deque<Block> shared;
    std::vector<Block> spare;  // written blocks, for the worker to fill again
    std::uint64_t reached = 0;
    bool done = false;
};

class Merge {
public:
    explicit Merge(std::size_t workers) : outputs_(workers) {
        for (WorkerOutput& o : outputs_) o.local = Block::Reserved();
    }

    WorkerOutput& Output(std::size_t worker) { return outputs_[worker]; }

    // Worker thread: what it produced so far, and that it has handled every
    // packet up to `reached`.
    void HandOver(std::size_t worker, std::uint64_t reached, bool done) {
        WorkerOutput& o = outputs_[worker];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!o.local.entries.empty()) {
                o.shared.push_back(std::move(o.local));
                if (o.spare.empty()) {
                    o.local = Block::Reserved();
                } else {
                    o.local = std::move(o.spare.back());
                    o.spare.pop_back();
                }
            }
            o.reached = reached;
            o.done = done;
            changed_ = true;
        }
        o.local.bytes.clear();
        o.local.entries.clear();
        wake_.notify_one();
    }

    // This thread: writes the records in order until every worker is done.
    void Run(OutputStream& out, TransferWriter& transfers) {
        struct Cursor {
            std::deque<Block> blocks;
            std::size_t next = 0;     // in the first block
            std::vector<Block> done;  // to go back to the worker
            Entry* Head() {
                while (!blocks.empty() && next == blocks.front().entries.size()) {
                    done.push_back(std::move(blocks.front()));
                    blocks.pop_front();
                    next = 0;
                }
                return blocks.empty() ? nullptr : &blocks.front().entries[next];
            }
        };
        std::vector<Cursor> heads(outputs_.size());
        // Each cursor's Head(), kept: within a pass only the written one moves.
        std::vector<Entry*> at(outputs_.size(), nullptr);
        std::vector<std::unordered_map<std::uint64_t, std::uint64_t>> numbers(outputs_.size());
        std::uint64_t nextNumber = 0;
        for (;;) {
            std::uint64_t reached = kEndOfInput;
            bool allDone = true;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return changed_; });
                changed_ = false;
                for (std::size_t w = 0; w < outputs_.size(); ++w) {
                    WorkerOutput& o = outputs_[w];
                    for (Block& b : o.shared) heads[w].blocks.push_back(std::move(b));
                    o.shared.clear();
                    for (Block& b : heads[w].done) o.spare.push_back(std::move(b));
                    heads[w].done.clear();
                    if (!o.done) {
                        allDone = false;
                        reached = std::min(reached, o.reached);
                    }
                }
            }
            for (std::size_t w = 0; w < heads.size(); ++w) at[w] = heads[w].Head();
            for (;;) {
                // The head that comes first (the lowest worker's on a tie), and
                // the first of the other workers' heads: the first worker's
                // entries are written in a run until one would come after that.
                std::size_t best = heads.size();
                Entry* bestEntry = nullptr;
                std::size_t second = heads.size();
                Entry* secondEntry = nullptr;
                for (std::size_t w = 0; w < heads.size(); ++w) {
                    Entry* e = at[w];
                    if (e == nullptr || e->stamp.packet > reached) continue;
                    if (bestEntry == nullptr || e->stamp < bestEntry->stamp) {
                        second = best;
                        secondEntry = bestEntry;
                        best = w;
                        bestEntry = e;
                    } else if (secondEntry == nullptr || e->stamp < secondEntry->stamp) {
                        second = w;
                        secondEntry = e;
                    }
                }
                if (bestEntry == nullptr) break;
                Cursor& cursor = heads[best];
                do {
                    Entry& e = *bestEntry;
                    const std::string_view bytes =
                        std::string_view(cursor.blocks.front().bytes).substr(e.offset, e.length);
                    switch (e.kind) {
                        case Entry::Kind::kBytes:
                            out.Write(bytes);
                            break;
                        case Entry::Kind::kRecord:
                            out.WriteRecord(bytes);
                            break;
                        case Entry::Kind::kNumber:
                            numbers[best][e.number] = ++nextNumber;
                            break;
                        case Entry::Kind::kTransfer: {
                            auto it = numbers[best].find(e.transfer->number);
                            if (it != numbers[best].end()) {
                                e.transfer->number = it->second;
                                numbers[best].erase(it);
                            }
                            transfers.OnTransfer(*e.transfer);
                            break;
                        }
                    }
                    ++cursor.next;
                    bestEntry = cursor.Head();
                    at[best] = bestEntry;
                } while (bestEntry != nullptr && bestEntry->stamp.packet <= reached &&
                         (secondEntry == nullptr || bestEntry->stamp < secondEntry->stamp ||
                          (best < second && !(secondEntry->stamp < bestEntry->stamp))));
            }
            if (allDone) return;
        }
    }

private:
    std::vector<WorkerOutput> outputs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool changed_ = false;
};

// A worker's transfer records, kept for the merge.
class DeferredTransfers final : public ITransferRecordSink {
public:
    DeferredTransfers(WorkerOutput& out, const Stamp& stamp) : out_(out), stamp_(stamp) {}
    void OnTransfer(const TransferRecord& record) override {
        out_.local.Add(stamp_, Entry::Kind::kTransfer, {});
        out_.local.entries.back().transfer = std::make_unique<TransferRecord>(record);
    }

private:
    WorkerOutput& out_;
    const Stamp& stamp_;
};

// The reader's side: each segment to the worker of its host pair; its time
// to every other worker whenever it moves the clock that idle limits run on
// (each worker's stream stage then keeps the clock of the whole capture and
// sweeps at the same packets as one thread's).
class ShardingSink final : public SegmentSink {
public:
    ShardingSink(SegmentDistributor& hand, bool clocks)
        : hand_(hand), clocks_(clocks), progressInterval_(ProgressInterval(hand.Workers())) {}

    void OnSegment(const TcpSegment& segment) override {
        const std::size_t owner = hand_.AddSegment(segment);
        if (clocks_ && ClockMoves(segment.meta.seconds)) hand_.AddClock(segment.meta, owner);
        if (++sinceProgress_ == progressInterval_) {
            sinceProgress_ = 0;
            hand_.AddTick(segment.meta);
            hand_.Flush();
        }
    }

private:
    // Whether one packet time changes the clock's state (a time applied that
    // changes nothing can be left out).
    bool ClockMoves(std::int64_t seconds) {
        // The clock's own second, with no jump to be confirmed (so nothing
        // far off pending either): applying it changes nothing. Most
        // packets come within the second of the one before.
        if (started_ && !waitingForJump_ && seconds == clock_.Now()) return false;
        const std::int64_t now = clock_.Now();
        const std::uint64_t farOff = clock_.FarOffTimes();
        clock_.Advance(seconds);
        const bool moved =
            !started_ || clock_.Now() != now || clock_.FarOffTimes() != farOff || waitingForJump_;
        started_ = true;
        // A far-off time that did not move the clock starts or goes on with a
        // jump still to be confirmed: the next time changes that state too.
        waitingForJump_ = clock_.FarOffTimes() == farOff + 1 && clock_.Now() == now;
        return moved;
    }

    SegmentDistributor& hand_;
    bool clocks_;
    CaptureClock clock_;
    bool started_ = false;
    bool waitingForJump_ = false;
    std::uint64_t progressInterval_;
    std::uint64_t sinceProgress_ = 0;
};

// One worker: its decoder, its pipeline, and the output it stamps.
struct Worker {
    DecoderSite site;
    DecoderHandle decoder;
    Stamp stamp;
    OutputStream out{stdout, "worker output"};
    std::unique_ptr<DeferredTransfers> transfers;
    std::unique_ptr<Pipeline> pipeline;
};

StreamStats SumStreamStats(const std::vector<StreamStats>& all) {
    StreamStats s;
    for (const StreamStats& w : all) {
        s.liveConnections += w.liveConnections;
        s.heldBytes += w.heldBytes;
        s.bufferedBytes += w.bufferedBytes;
        s.memoryUsed += w.memoryUsed;
        s.memoryPeak += w.memoryPeak;
        s.connections += w.connections;
        s.closedConnections += w.closedConnections;
        s.idleConnections += w.idleConnections;
        s.evictedConnections += w.evictedConnections;
        s.reusedConnections += w.reusedConnections;
        s.controlMessages += w.controlMessages;
        s.retransmittedBytes += w.retransmittedBytes;
        s.gaps += w.gaps;
        s.gapBytes += w.gapBytes;
        s.lateBytes += w.lateBytes;
        s.beforeStartBytes += w.beforeStartBytes;
        s.budgetHoles += w.budgetHoles;
        s.waitedHoles += w.waitedHoles;
        s.cutMessages += w.cutMessages;
        s.skippedBytes += w.skippedBytes;
        s.resyncs += w.resyncs;
        s.resyncBytes += w.resyncBytes;
        s.ignoredSyns += w.ignoredSyns;
        // Every worker follows the clock of the whole capture: each counted every far-off time.
        s.farOffTimes = std::max(s.farOffTimes, w.farOffTimes);
        s.firstResyncs.insert(s.firstResyncs.end(), w.firstResyncs.begin(), w.firstResyncs.end());
    }
    std::stable_sort(
        s.firstResyncs.begin(), s.firstResyncs.end(),
        [](const auto& a, const auto& b) { return PacketIndex(a.first) < PacketIndex(b.first); });
    if (s.firstResyncs.size() > kNamedResyncs) s.firstResyncs.resize(kNamedResyncs);
    return s;
}

// Reads the captures on a thread of its own into `n` workers, each with a
// decoder of its own, and writes their merged output to `out`. Empty when the
// module refused a decoder (the error is already printed); else whether
// every capture was read to its end. `counts`: the workers' counters summed.
std::optional<bool> RunThreaded(std::size_t n, const Options& options,
                                const Composition& composition, LiveCapture* live,
                                OutputStream& out, TransferWriter& transferWriter,
                                RunTotals& totals, WorkCounts& counts, ProgressLine& progress,
                                std::FILE* err) {
    Merge merge(n);
    std::vector<std::unique_ptr<Worker>> workers;
    for (std::size_t w = 0; w < n; ++w) {
        auto worker = std::make_unique<Worker>();
        if (!CreateDecoder(composition, worker->site, worker->decoder, err)) return std::nullopt;
        WorkerOutput& output = merge.Output(w);
        Stamp& stamp = worker->stamp;
        worker->out.SetCapture([&output, &stamp](std::string_view bytes, bool record) {
            output.local.Add(stamp, record ? Entry::Kind::kRecord : Entry::Kind::kBytes, bytes);
        });
        worker->transfers = std::make_unique<DeferredTransfers>(output, stamp);
        worker->pipeline =
            std::make_unique<Pipeline>(options, composition, *worker->decoder.decoder, worker->site,
                                       worker->out, err, n, worker->transfers.get());
        worker->pipeline->Streams().Engine().SetOrderHook(
            [&stamp](StreamEngine::Order order, const Key* key, std::uint64_t holder) {
                stamp.phase = order == StreamEngine::Order::kWaitedHoles ? Stamp::kWaitedHoles
                              : order == StreamEngine::Order::kByKey     ? Stamp::kByKey
                                                                         : Stamp::kSegment;
                stamp.holder = holder;
                stamp.key = key != nullptr ? *key : Key{};
            });
        worker->pipeline->Tracker().SetNumberHook([&output, &stamp](std::uint64_t number) {
            output.local.Add(stamp, Entry::Kind::kNumber, {});
            output.local.entries.back().number = number;
        });
        worker->pipeline->Tracker().SetFinishOrderHook([&stamp](const Key& key) {
            stamp = Stamp{kEndOfInput, Stamp::kDialogues, 0, key};
        });
        workers.push_back(std::move(worker));
    }

    // SIGINT and SIGTERM go to the reader thread alone, whose blocking read
    // they interrupt (the other threads start with them blocked).
    sigset_t stopSignals, before;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &before);

    SegmentDistributor hand(n);
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t w = 0; w < n; ++w) {
        threads.emplace_back([&, w] {
            // The module's COM objects are used on this thread.
            const bool com = CoInitialize(nullptr) >= 0;
            Worker& worker = *workers[w];
            Stamp& stamp = worker.stamp;
            Pipeline& pipeline = *worker.pipeline;
            const bool streams = !options.segments;
            std::uint64_t reached = 0;
            BatchQueue<PacketBatch>& queue = hand.Queue(w);
            while (const PacketBatch* batch = queue.Readable()) {
                batch->ForEach([&](const BatchItem& item) {
                    reached = PacketIndex(item.segment.meta);
                    stamp = Stamp{reached, Stamp::kSegment, 0, Key{}};
                    // At most a few directions begin to hold bytes in one packet.
                    if (streams) pipeline.Streams().Engine().SetHolderStampFloor(reached << 8);
                    if (item.kind == BatchItem::Kind::Segment) {
                        pipeline.Sink().OnSegment(item.segment);
                    } else if (item.kind == BatchItem::Kind::Clock && streams) {
                        pipeline.Streams().Engine().OnClock(item.segment.meta.seconds);
                    }
                });
                queue.Release();
                merge.HandOver(w, reached, false);
            }
            stamp = Stamp{kEndOfInput, Stamp::kByKey, 0, Key{}};
            pipeline.Sink().OnCaptureEnd();
            pipeline.FinishWorker();
            merge.HandOver(w, kEndOfInput, true);
            if (com) CoUninitialize();
        });
    }
    bool allRead = true;
    {
        ShardingSink sharding(hand, !options.segments);
        ReaderThread reader(hand, [&](SegmentDistributor& d) {
            pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
            if (live == nullptr) {
                allRead = ReadCaptures(options, sharding, totals, progress, err);
                return;
            }
            // A quiet interface leaves batches partly filled: they go on with
            // a tick of the frame reached, so that every worker reports it
            // and the merge writes the records up to it while the capture runs.
            live->SetOnIdle([&d](const PacketMeta& last) {
                d.AddTick(last);
                d.Flush();
            });
            allRead = ReadLive(*live, options, sharding, totals, err);
            live->SetOnIdle(nullptr);
        });
        merge.Run(out, transferWriter);
    }
    for (std::thread& t : threads) t.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    std::vector<StreamStats> stream;
    for (const auto& worker : workers) {
        const WorkCounts c = worker->pipeline->Counts();
        counts.messages += c.messages;
        counts.decodeFailures += c.decodeFailures;
        counts.heldBack += c.heldBack;
        counts.transfers += c.transfers;
        stream.push_back(c.stream);
    }
    counts.stream = SumStreamStats(stream);
    // The pipelines go before their decoders and sites.
    for (auto& worker : workers) worker->pipeline.reset();
    return allRead;
}

}  // namespace threaded

}  // namespace

int RunOvahost(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) {
        Error(err, parsed.error);
        std::fputs("Try 'ovahost --help' for more information.\n", err);
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (const std::optional<int> status = AnswerInfoOption(options, out, err)) return *status;
    // Before anything is written to it.
    if (options.lineBuffered) std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);

    std::unique_ptr<LiveCapture> live;
    if (!options.interface.empty() && !(live = OpenLive(options, err))) return kExitFailure;

    LogServiceScope logService;
    Composition composition;
    if (const std::optional<int> status = Compose(options, logService, composition, err)) {
        return *status;
    }

    // On one thread: the views that number what several workers would see
    // apart (sessions, extracted files' names), and --count, whose run stops
    // at the packet that gave the last record (workers are ahead of the
    // merge, and the summary counts what one thread read).
    const std::size_t threads =
        options.commands || options.sessions || !options.extractDir.empty() || options.count ? 1
        : options.threads != 0
            ? options.threads
            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkerThreads);

    DecoderSite site;
    DecoderHandle decoder;
    if (!CreateDecoder(composition, site, decoder, err)) return kExitFailure;

    InstallStopHandlers();
    OutputStream output(out, "standard output");
    // Not beside the module's log lines, which the logging service writes to
    // standard error at any moment.
    const bool logLinesOnErr = options.logThreshold.has_value() && options.logFile.empty();
    ProgressLine progress(err, !options.quiet && !logLinesOnErr && ::isatty(::fileno(err)) == 1);
    if (SameTerminal(out, err)) output.SetBeforeWrite([&progress] { progress.Clear(); });
    // A live capture stops too: the workers write through the merge, so the
    // reader may be waiting on a quiet interface when the output fails (its
    // reader gone, | head), and would wait there until the next packet.
    output.SetOnFailure([&live] {
        RequestStop(StopReason::kOutputFailed);
        if (live) live->Stop();
    });
    if (options.count) {
        output.SetRecordLimit(*options.count, [] { RequestStop(StopReason::kCountReached); });
    }

    // Destroyed before the decoder and the site, which its stages use to the end.
    Pipeline pipeline(options, composition, *decoder.decoder, site, output, err);
    pipeline.SetBeforeError([&progress] { progress.Clear(); });
    RunTotals totals;
    WorkCounts counts;
    bool allRead = true;
    if (threads > 1) {
        TransferWriter transferWriter(output, options.format == OutputFormat::Jsonl,
                                      options.captures);
        const std::optional<bool> read =
            threaded::RunThreaded(threads, options, composition, live.get(), output, transferWriter,
                                  totals, counts, progress, err);
        if (!read) return kExitFailure;
        allRead = *read;
        if (options.transfers) transferWriter.Finish();
    } else {
        allRead = live ? ReadLive(*live, options, pipeline.Sink(), totals, err)
                       : ReadCaptures(options, pipeline.Sink(), totals, progress, err);
        // What was decoded before a stop is still written, and summed up.
        pipeline.Finish();
        counts = pipeline.Counts();
    }
    output.Flush();
    if (output.Failed()) {
        // Extracted files stay. A reader that went away (| head) ends the run
        // quietly, with the status of a process that SIGPIPE ended.
        if (output.ClosedPipe()) return kExitClosedPipe;
        Error(err, output.ErrorText());
        return kExitFailure;
    }
    if (!options.quiet && totals.filesRead > 0) {
        pipeline.WriteSummary(totals, counts, err);
        if (live) WriteLiveSummary(*live, options, err);
    }
    // A live capture ends by a signal as a file ends; a file run stopped by
    // one says so in its status.
    const StopReason stop = StopReasonOf();
    if (!live && (stop == StopReason::kInterrupted || stop == StopReason::kTerminated)) {
        return SignalExitStatus(stop);
    }
    if (!allRead || pipeline.ExtractionFailed()) return kExitFailure;
    return kExitOk;
}

}  // namespace ovahost
