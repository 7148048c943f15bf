// The two forms a relay pin takes. A certificate pin (64 hex digits, the form
// bundles have always carried) breaks whenever the relay's certificate is
// renewed; a key pin ("key:" and 64 hex digits, SHA-256 of the certificate's
// SubjectPublicKeyInfo) survives renewals that keep the key, which is what an
// operator with a CA-issued certificate needs.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view keyPinPrefix = "key:";

enum class pinForm { certificate, key };

struct relayPin {
    pinForm form = pinForm::certificate;
    std::string digest;  // raw bytes the presented certificate's digest must equal
};

// Reads a pin text. A text without the key prefix is a certificate pin, read
// by the lenient rule of hexDecodePrefix; so is one with it, after the prefix.
relayPin parsePin(std::string_view text);

// The pin text of each form for a certificate given by its DER bytes; the key
// form is empty when the DER cannot be read.
std::string certificatePinText(std::string_view der);
std::string keyPinText(std::string_view der);

}  // namespace korvane
