/*
 * Turns the tools' address strings and TLS file options into the runtime's TcpAddress and
 * TlsContext objects. Callers test an address with isTls() before tlsAddress() strips its scheme,
 * and both context builders start from the same certificate, key and CA.
 */
#include "Transport.h"

#include <Kiv/Exception.h>

namespace vantro::tools {

namespace {

constexpr char kScheme[] = "tls://";

Kiv::NboAttrLog::TlsOptions options(TlsFiles const& f) {
  Kiv::NboAttrLog::TlsOptions o;
  o.certFile = Kiv::String8(f.cert);
  o.keyFile = Kiv::String8(f.key);
  o.caFile = Kiv::String8(f.ca);
  return o;
}

}  // namespace

bool isTls(std::string const& where) { return where.rfind(kScheme, 0) == 0; }

Kiv::NboAttrLog::TcpAddress tlsAddress(std::string const& where) {
  return Kiv::NboAttrLog::TcpAddress::parse(where.substr(sizeof kScheme - 1));
}

std::shared_ptr<Kiv::NboAttrLog::TlsContext const> sourceContext(TlsFiles const& f) {
  Kiv::NboAttrLog::TlsOptions o = options(f);
  for (auto const& a : f.allow) o.allow.emplace_back(a);
  if (!f.allowFile.empty()) {
    for (auto const& a : Kiv::NboAttrLog::readAllowList(Kiv::String8(f.allowFile))) o.allow.push_back(a);
  }
  // Tested after both sources are merged, so an allow file that yields no names is refused too.
  if (o.allow.empty())
    Kiv::throwInternalException(Kiv::String8("TLS: a source needs --allow NAME or --allow-file FILE"));
  return std::make_shared<Kiv::NboAttrLog::TlsContext>(Kiv::NboAttrLog::TlsContext::Role::server, o);
}

std::shared_ptr<Kiv::NboAttrLog::TlsContext const> mirrorContext(TlsFiles const& f) {
  Kiv::NboAttrLog::TlsOptions o = options(f);
  o.expectedPeer = Kiv::String8(f.serverName);
  return std::make_shared<Kiv::NboAttrLog::TlsContext>(Kiv::NboAttrLog::TlsContext::Role::client, o);
}

}  // namespace vantro::tools
