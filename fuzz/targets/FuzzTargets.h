// The fuzz targets' bodies. Each takes one input as libFuzzer hands it and
// returns 0; a fault shows as a sanitizer report or an abort. The libFuzzer
// entry (FuzzMain.cpp) and the regression replay tests call the same bodies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ova_fuzz {

// The decoder through its two exports and a fake host. Input layout:
//   [0]      flags: bit 0 explicit layerLength, bit 1 Initialise first,
//            bit 2 Display, bit 3 Display before Decode
//   [1..2]   read position, int16 little endian (may be negative)
//   [3..4]   layerLength, int16 little endian (used when bit 0 is set)
//   [5]      read-back type code (signed byte; 0..11 are the known ones)
//   [6]      read-back status: 0 usable, 1 6002, 2.. that byte as status
//   [7..14]  read-back value bits (a string read-back takes them as text)
//   [15..]   the message
int FuzzDecoder(const std::uint8_t* data, std::size_t size);
inline constexpr std::size_t kDecoderHeaderSize = 15;

// The configuration document: through the export with an arbitrary size,
// buffer and length pointer, and from a descriptor whose texts and bindings
// come from the input.
int FuzzConfigDocument(const std::uint8_t* data, std::size_t size);

// ovahost's packet path. [0] selects: below the number of supported link
// types, the rest is one frame of that link type, run through the packet
// decoder and the stream engine; otherwise the rest is a whole capture file,
// read by libpcap from memory and run through the same path.
int FuzzPacketPath(const std::uint8_t* data, std::size_t size);

// ovahost's control-stream reassembly and FTP message framing. The input is
// a list of segments, each:
//   [0]    flags: bit 0 from the server, bits 1..3 SYN/FIN/RST, bit 4 a
//          second connection, bit 5 a data connection (port 20 to 40000)
//   [1..4] sequence number, little endian
//   [5]    seconds of capture time since the previous segment
//   [6]    payload length (the rest of the input when shorter)
//   [7..]  payload
int FuzzControlStream(const std::uint8_t* data, std::size_t size);

// ovahost's mapped reader of classic pcap files against libpcap's: the input
// is a capture file; both must give the same frames, end and error.
int FuzzCaptureReader(const std::uint8_t* data, std::size_t size);

}  // namespace ova_fuzz
