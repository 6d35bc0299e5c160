// The configuration document of the module as loaded, once its two default
// bindings are in: what a host must receive, character for character.
#pragma once

#include <cstdint>

inline constexpr char kDefaultDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" Vendor=\"Ovela Ltd.\">\n"
    "<Ovela:Binding Value=\"20\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Data\"/>\n"
    "<Ovela:Binding Value=\"21\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Control\"/>\n"
    "</Ovela:ProtocolDecoder>\n";
inline constexpr std::int32_t kDefaultDocumentLength = 282;
static_assert(sizeof(kDefaultDocument) - 1 == kDefaultDocumentLength);
