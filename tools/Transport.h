// How the tools name where a source listens and where a mirror connects:
// an AF_UNIX socket path, or "tls://ADDR:PORT" for TCP with mutual TLS
// (Kiv/AttrLogTls.h) with the files its options name (the tools' option
// tables, Cli.h, list them for each subcommand).
//
//   --cert FILE         this side's certificate (PEM)
//   --key FILE          its private key (PEM, private to its owner)
//   --ca FILE           the CA that the peer's certificate must chain to
//   --allow NAME        (source) an identity allowed to follow; repeatable
//   --allow-file FILE   (source) identities allowed, one per line
//   --server-name NAME  (mirror) the identity the source must prove
//                       (default: the host connected to)
//
// Nothing is built in: a TLS address without its files is refused with a
// message, and so is a file that cannot be used.
#pragma once

#include <Kiv/AttrLogTls.h>

#include <memory>
#include <string>
#include <vector>

namespace vantro::tools {

struct TlsFiles {
  std::string cert, key, ca, allowFile, serverName;
  std::vector<std::string> allow;
};

// Whether `where` is a TLS address ("tls://...").
bool isTls(std::string const& where);
// The TCP address of a TLS address; a bad form raises Kiv::RangeException.
Kiv::NboAttrLog::TcpAddress tlsAddress(std::string const& where);

// The contexts of a source and of a mirror.  Files missing or unusable
// raise Kiv::InternalException with the reason; a source without any
// allowed identity is refused the same way (it would admit nobody).
std::shared_ptr<Kiv::NboAttrLog::TlsContext const> sourceContext(TlsFiles const& f);
std::shared_ptr<Kiv::NboAttrLog::TlsContext const> mirrorContext(TlsFiles const& f);

}  // namespace vantro::tools
