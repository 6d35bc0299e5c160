#include "cli/App.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "OvaLogService.h"
#include "OvdIP_Common.h"
#include "ExtractDirectory.h"
#include "FileExtractor.h"
#include "StreamMessages.h"
#include "TransferOutput.h"
#include "capture/CaptureReader.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "config/DecoderConfig.h"
#include "driver/MessageDriver.h"
#include "driver/SegmentMessages.h"
#include "hostobjects/DecoderSite.h"
#include "module/ModuleLoader.h"
#include "output/MessageWriters.h"
#include "packet/PacketDecoder.h"
#include "sessions/MimeSniffer.h"
#include "sessions/SessionFeed.h"
#include "sessions/SessionFormat.h"
#include "sessions/ZeekFtpLog.h"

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

std::optional<std::string> ReadTextFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

struct RunTotals {
    PacketCounts packets;
    std::size_t filesRead = 0;
};

// Reads one capture through the packet path into `sink`. False when the file
// could not be read to its end; the error is already printed.
bool ReadCapture(const std::string& path, std::uint32_t fileIndex, const Options& options,
                 SegmentSink& sink, RunTotals& totals, std::FILE* err) {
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
    {
        ProgressLine progress(err, !options.quiet && ::isatty(::fileno(err)) == 1, path,
                              reader->TotalBytes());
        CaptureFrame frame;
        for (;;) {
            const CaptureReader::Next next = reader->ReadNext(frame, error);
            if (next == CaptureReader::Next::End) break;
            if (next == CaptureReader::Next::Damaged) {
                complete = false;
                break;
            }
            if (const std::optional<TcpSegment> segment = packets.Decode(frame.data, frame.meta)) {
                sink.OnSegment(*segment);
            }
            const std::uint64_t read = packets.Counts().packets;
            if (progress.Due(read)) progress.Update(reader->BytesRead(), read);
        }
    }
    sink.OnFileEnd();
    totals.packets += packets.Counts();
    if (!complete) {
        Error(err, "warning: capture '" + path + "' is cut off or damaged after frame " +
                       std::to_string(reader->FramesRead()) + ": " + error);
    }
    return complete;
}

std::string Plural(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

int RunOvahost(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) {
        Error(err, parsed.error);
        std::fputs("Try 'ovahost --help' for more information.\n", err);
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        std::fputs(kUsageText, out);
        return kExitOk;
    }
    if (options.version) {
        std::fprintf(out, "ovahost %s\n", OVAHOST_VERSION);
        return kExitOk;
    }
    std::string error;
    if (!options.filter.empty() && !CheckFilter(options.filter, error)) {
        Error(err, "filter '" + options.filter + "': " + error);
        return kExitUsage;
    }

    // --extract: the directory is checked before any capture is read.
    std::unique_ptr<ExtractDirectory> extractDirectory;
    if (!options.extractDir.empty()) {
        extractDirectory = ExtractDirectory::Open(options.extractDir, error);
        if (!extractDirectory) {
            Error(err, "--extract '" + options.extractDir + "': " + error);
            return kExitFailure;
        }
    }

    LogServiceScope logService;
    if (!logService.Start(options, err, error)) {
        Error(err, error);
        return kExitFailure;
    }

    const std::string modulePath =
        options.module.empty() ? FindDefaultModule(ExecutableDir()) : options.module;
    std::unique_ptr<LoadedModule> module = LoadedModule::Load(modulePath, error);
    if (!module) {
        Error(err, "module '" + modulePath + "': " + error);
        return kExitFailure;
    }

    std::optional<std::string> document;
    const std::string documentName = options.configFile.empty()
                                         ? "configuration document of '" + modulePath + "'"
                                         : "configuration document '" + options.configFile + "'";
    document = options.configFile.empty() ? FetchConfigDocument(module->GetXMLConfig(), error)
                                          : ReadTextFile(options.configFile, error);
    if (!document) {
        Error(err, documentName + ": " + error);
        return kExitFailure;
    }
    const std::optional<DecoderConfig> config = ParseDecoderConfig(*document, error);
    if (!config) {
        Error(err, documentName + ": " + error);
        return kExitFailure;
    }
    if (config->tcpPorts.empty()) {
        Error(err, documentName + ": binds no TCP port");
        return kExitFailure;
    }

    {
        DecoderSite site;
        DecoderHandle decoder;
        const OvaStatus created = module->GetDecoder()(0, &decoder.decoder);
        if (created != kOvaOk || decoder.decoder == nullptr) {
            Error(err, "module '" + modulePath + "': creating a decoder failed (status " +
                           std::to_string(created) + ")");
            return kExitFailure;
        }
        const OvaStatus initialised = decoder.decoder->Initialise(&site);
        if (initialised != kOvaOk) {
            Error(err, "module '" + modulePath + "': Initialise failed (status " +
                           std::to_string(initialised) + ")");
            return kExitFailure;
        }

        OutputOptions outputOptions{options.showPasswords, options.captures};
        std::unique_ptr<MessageOutput> writer;
        if (options.format == OutputFormat::Jsonl) {
            writer = std::make_unique<JsonlWriter>(out, outputOptions);
        } else {
            writer = std::make_unique<TextWriter>(out, outputOptions);
        }
        // --transfers: the decoded messages feed the transfer tracker, whose
        // records are the output.
        TransferWriter transferWriter(out, options.format == OutputFormat::Jsonl, options.captures);
        // --commands, --sessions: the session tracker takes the transfer records.
        const bool sessionViews = options.commands || options.sessions;
        std::unique_ptr<ISessionRecordSink> sessionWriter;
        ZeekFtpLogWriter* zeekWriter = nullptr;
        if (options.format == OutputFormat::Zeek || options.format == OutputFormat::ZeekJson) {
            auto zeek = std::make_unique<ZeekFtpLogWriter>(
                out, options.format == OutputFormat::ZeekJson, options.showPasswords,
                std::set<std::string, std::less<>>(options.zeekCommands.begin(),
                                                   options.zeekCommands.end()));
            zeekWriter = zeek.get();
            sessionWriter = std::move(zeek);
        } else {
            sessionWriter = std::make_unique<SessionViewWriter>(
                out, SessionViewOptions{options.format == OutputFormat::Jsonl, options.commands,
                                        options.showPasswords, options.captures});
        }
        SessionTracker sessionTracker(*sessionWriter);
        MimeSniffer sniffer;
        // --extract: declared before the tracker, whose open transfers hold its files.
        std::unique_ptr<FileExtractor> extractor;
        TransferTracker tracker(sessionViews ? static_cast<ITransferRecordSink&>(sessionTracker)
                                             : transferWriter,
                                &OvdIP_GenerateSessionID);
        TransferFeed feed(tracker);
        if (extractDirectory) {
            extractor = std::make_unique<FileExtractor>(*extractDirectory, err,
                                                        options.extractListings);
            transferWriter.SetExtractColumns(true);
        }
        if (options.commands) {
            // The MIME type of each transfer from its first bytes, beside its file.
            tracker.SetByteSinkFactory([&](const TransferRecord& record) {
                return std::make_unique<MimeSniffingSink>(
                    sniffer, extractor ? extractor->Open(record) : nullptr,
                    [&sessionTracker](std::uint64_t number, std::optional<std::string> type) {
                        sessionTracker.OnTransferType(number, std::move(type));
                    });
            });
        } else if (extractor) {
            tracker.SetByteSinkFactory(
                [&extractor](const TransferRecord& record) { return extractor->Open(record); });
        }
        SessionFeed sessionFeed(sessionTracker, &feed, &feed);
        MessageOutput& output = sessionViews         ? static_cast<MessageOutput&>(sessionFeed)
                                : options.transfers ? static_cast<MessageOutput&>(feed)
                                                    : *writer;
        const bool tracksTransfers = options.transfers || sessionViews;
        MessageDriver driver(*decoder.decoder, site, output, options.display);
        SegmentMessages segments(config->tcpPorts, driver);
        // After AUTH TLS answered 234 no message of that connection reaches the decoder.
        TlsGate gate(driver, sessionViews        ? static_cast<IControlMessageSink*>(&sessionFeed)
                             : options.transfers ? &feed
                                                 : nullptr);
        StreamMessages streams(config->tcpPorts, gate, tracksTransfers ? &tracker : nullptr, &gate);
        feed.Attach(streams);
        sessionFeed.Attach(streams, gate);
        SegmentSink& sink = options.segments ? static_cast<SegmentSink&>(segments) : streams;

        RunTotals totals;
        bool allRead = true;
        for (std::size_t i = 0; i < options.captures.size(); ++i) {
            allRead &= ReadCapture(options.captures[i], static_cast<std::uint32_t>(i), options,
                                   sink, totals, err);
        }
        if (options.transfers) {
            tracker.Finish();
            transferWriter.Finish();
        }
        if (sessionViews) {
            tracker.Finish();
            sessionTracker.Finish();
            if (zeekWriter != nullptr) zeekWriter->Finish();
        }
        std::fflush(out);
        if (!options.quiet && totals.filesRead > 0) {
            std::fprintf(err, "ovahost: %s, %s, %s, %s; skipped: %s, %s\n",
                         Plural(totals.filesRead, "capture").c_str(),
                         Plural(totals.packets.packets, "packet").c_str(),
                         Plural(totals.packets.tcp, "TCP segment").c_str(),
                         Plural(driver.Messages(), "message").c_str(),
                         Plural(totals.packets.malformed, "malformed packet").c_str(),
                         Plural(totals.packets.fragments, "fragment").c_str());
            const std::string reassembly = options.segments ? std::string() : streams.SummaryText();
            if (!reassembly.empty()) std::fprintf(err, "ovahost: reassembly: %s\n", reassembly.c_str());
            if (options.transfers) {
                std::fprintf(err, "ovahost: %s\n", Plural(tracker.Reported(), "transfer").c_str());
            }
            if (sessionViews) {
                std::fprintf(err, "ovahost: %s, %s\n",
                             Plural(sessionTracker.CommandsReported(), "command").c_str(),
                             Plural(sessionTracker.SessionsReported(), "session").c_str());
            }
            if (gate.HeldBackMessages() != 0) {
                std::fprintf(err, "ovahost: %s after a switch to TLS not decoded\n",
                             Plural(gate.HeldBackMessages(), "message").c_str());
            }
            if (extractor) {
                const ExtractStats& x = extractor->Stats();
                const std::string incomplete =
                    x.incomplete != 0 ? "; " + std::to_string(x.incomplete) + " incomplete" : "";
                std::fprintf(err, "ovahost: extracted %s to '%s' (%s, %s zero-filled)%s\n",
                             Plural(x.files, "file").c_str(), options.extractDir.c_str(),
                             Plural(x.bytes, "byte").c_str(), std::to_string(x.missingBytes).c_str(),
                             incomplete.c_str());
            }
            if (driver.DecodeFailures() != 0) {
                std::fprintf(err, "ovahost: the decoder refused %s\n",
                             Plural(driver.DecodeFailures(), "message").c_str());
            }
        }
        if (!allRead) return kExitFailure;
        // A file that could not be written is a failure, though every other result stands.
        if (extractor && extractor->Stats().incomplete != 0) return kExitFailure;
    }
    return kExitOk;
}

}  // namespace ovahost
