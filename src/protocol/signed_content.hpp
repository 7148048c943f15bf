// The contents of trust version 1 messages (see protocol/signed_message.hpp):
// what a client signs for its home PC and what the home PC signs back.
// Decoders are strict: every required field present with its type, keys and
// nonces of their exact lengths; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane {

// A job as its client wrote it. Nothing of it travels outside the seal.
struct signedJob {
    std::string Prompt;
    std::string Cwd;
    std::string Agent;
    std::string Session;
    int64_t Time = 0;        // Unix seconds at signing
    std::string Nonce;       // Base64 of 16 random bytes
    std::string ClientKey;   // the signer's identity key (Ed25519, Base64)
    std::string ReplyKey;    // the client's sealing key: answers are sealed for it
};

// The home PC's answer to the job whose nonce is `Job`.
struct signedAnswer {
    std::string Job;
    std::string Output;
    std::string Error;
    std::string Session;
};

// One chunk of a running job's transcript.
struct signedProgress {
    std::string Job;
    int64_t Seq = 0;
    std::string Text;
};

// A client's word that the job whose nonce is `Job` is to stop. Only the
// job's own signer can stop it, so the relay's cancel mark alone stops
// nothing on a home PC that checks.
struct signedCancel {
    std::string Job;
};

// A client's first message to the home PC that invited it; authenticated
// with the invite's secret, which travels inside the seal so the home PC
// can hold it against the hash it kept.
struct signedIntro {
    std::string Name;
    std::string ClientKey;
    std::string ReplyKey;
    int64_t Time = 0;
    std::string Nonce;
    std::string Secret;  // Base64 of the invite's 32-byte secret
};

std::string encodeContent(const signedJob& c);
std::string encodeContent(const signedAnswer& c);
std::string encodeContent(const signedProgress& c);
std::string encodeContent(const signedIntro& c);
std::string encodeContent(const signedCancel& c);

Status decodeContent(std::string_view text, signedJob& out);
Status decodeContent(std::string_view text, signedAnswer& out);
Status decodeContent(std::string_view text, signedProgress& out);
Status decodeContent(std::string_view text, signedIntro& out);
Status decodeContent(std::string_view text, signedCancel& out);

// A new nonce: Base64 of 16 bytes from the secure random source.
Result<std::string> newNonce();

}  // namespace korvane
