// The database setting as a libpq connection URI: its scheme in any case, the server's name for
// people, and the passwords it may hold, found also where libpq cannot read the rest and masked
// in every message.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ferrold/Backend.h"

namespace ferrold {
namespace {

// The length of the scheme ("postgresql://" or "postgres://", in any case: RFC 3986) that text
// starts with, or 0.
std::size_t SchemeLength(const std::string& text) {
  for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), text.begin(), [](char ours, char given) {
          return ours == std::tolower(static_cast<unsigned char>(given));
        })) {
      return scheme.size();
    }
  }
  return 0;
}

constexpr char kMask[] = "****";
// Shorter passwords are masked where the URI shows them, not wherever their letters occur.
constexpr std::size_t kLeastMaskedPassword = 4;

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty() || what == with) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// %XX decoded, as libpq decodes a URI's parts.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The URI with every password in it (after "user:" before the '@', and any "password" option)
// replaced by kMask, read the way libpq reads it but also when libpq cannot read the rest; the
// passwords as written, and decoded, in secrets.
std::string MaskPasswords(const std::string& uri, std::vector<std::string>* secrets) {
  std::string out = uri;
  const std::size_t start = SchemeLength(uri);
  if (start == 0) return out;
  const auto keep = [secrets](std::string_view secret) {
    if (secrets && !secret.empty()) {
      secrets->emplace_back(secret);
      secrets->push_back(PercentDecoded(secret));
    }
  };
  // libpq takes what comes before an '@' met ahead of the first '/' as user and password.
  std::size_t at = start;
  while (at < out.size() && out[at] != '@' && out[at] != '/') ++at;
  if (at < out.size() && out[at] == '@') {
    const std::size_t colon = out.find(':', start);
    if (colon < at && at > colon + 1) {
      keep(std::string_view(out).substr(colon + 1, at - colon - 1));
      out.replace(colon + 1, at - colon - 1, kMask);
    }
  }
  const std::size_t query = out.find('?', start);
  if (query == std::string::npos) return out;
  std::size_t begin = query + 1;
  while (begin <= out.size()) {
    std::size_t end = out.find('&', begin);
    if (end == std::string::npos) end = out.size();
    const std::size_t equals = out.find('=', begin);
    if (equals < end &&
        PercentDecoded(std::string_view(out).substr(begin, equals - begin)) == "password" &&
        end > equals + 1) {
      keep(std::string_view(out).substr(equals + 1, end - equals - 1));
      out.replace(equals + 1, end - equals - 1, kMask);
      end = equals + 1 + std::strlen(kMask);
    }
    begin = end + 1;
  }
  return out;
}

// The connection's options as libpq reads them from the text, by keyword.
std::map<std::string, std::string> ConnectionOptions(const std::string& uri) {
  std::map<std::string, std::string> options;
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &error);
  PQfreemem(error);
  if (!parsed) return options;
  for (PQconninfoOption* o = parsed; o->keyword; ++o) {
    if (o->val && *o->val) options[o->keyword] = o->val;
  }
  PQconninfoFree(parsed);
  return options;
}

}  // namespace

bool IsServerDatabase(const std::string& setting) { return SchemeLength(setting) > 0; }

std::string CanonicalUri(const std::string& setting) {
  std::string uri = setting;
  const std::size_t scheme = SchemeLength(uri);
  std::transform(
      uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(scheme), uri.begin(),
      [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return uri;
}

std::string MaskedUri(const std::string& uri) { return MaskPasswords(uri, nullptr); }

bool ConnectionHoldsPassword(const std::string& uri) {
  return ConnectionOptions(CanonicalUri(uri)).count("password") > 0 || MaskedUri(uri) != uri;
}

std::string WithoutPassword(const std::string& text, const std::string& uri) {
  std::vector<std::string> secrets;
  const std::string masked = MaskPasswords(uri, &secrets);
  std::string out = text;
  ReplaceAll(out, uri, masked);
  ReplaceAll(out, CanonicalUri(uri), masked);
  const std::map<std::string, std::string> options = ConnectionOptions(CanonicalUri(uri));
  if (options.count("password")) secrets.push_back(options.at("password"));
  for (const std::string& secret : secrets) {
    if (secret.size() >= kLeastMaskedPassword) ReplaceAll(out, secret, kMask);
  }
  return out;
}

std::string ServerName(const std::string& uri) {
  std::map<std::string, std::string> options = ConnectionOptions(CanonicalUri(uri));
  if (options.empty()) return MaskedUri(uri);  // not a URI libpq reads: as written, masked
  std::string host = options.count("host") ? options["host"] : options["hostaddr"];
  std::string name = host.empty() ? "localhost" : host;
  if (options.count("port")) name += ":" + options["port"];
  if (options.count("dbname")) name += "/" + options["dbname"];
  if (options.count("service")) name += " (service " + options["service"] + ")";
  return name;
}

}  // namespace ferrold
