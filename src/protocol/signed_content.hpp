// The contents of trust version 1 messages (see protocol/signed_message.hpp):
// what a client signs for its home PC and what the home PC signs back.
// Decoders are strict: every required field present with its type, keys and
// nonces of their exact lengths; unknown keys are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane {

// A job as its client wrote it. Nothing of it travels outside the seal.
struct signedJob {
    std::string Prompt;
    std::string Cwd;
    std::string Agent;
    std::string Session;
    int64_t Time = 0;       // Unix seconds at signing
    std::string Nonce;      // Base64 of 16 random bytes
    std::string ClientKey;  // the signer's identity key (Ed25519, Base64)
    std::string ReplyKey;   // the client's sealing key: answers are sealed for it
    // Both left out by an older client, and ignored by an older home PC. The
    // mode's name is not checked here: a name the home PC does not know is
    // its to cap, never a reason to drop the whole job.
    std::string Mode;        // the permission mode the conversation asks for; empty: read only
    bool Approvals = false;  // the client answers the agent's requests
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

// A request of the running agent's that the home PC puts to the job's client.
struct signedApproval {
    std::string Job;
    std::string Request;  // the home PC's id for it: 32 hex digits
    std::string Kind;     // command, edit, question or tool
    std::string Tool;
    std::string Command;
    std::string Folder;
    std::string File;
    std::string Diff;
    std::string Reason;
    std::string Question;
    std::vector<std::string> Options;
    int64_t Expires = 0;  // Unix seconds when it is denied unanswered
};

// The home PC's word that a request it put is no longer open.
struct signedWithdrawn {
    std::string Job;
    std::string Request;
    std::string Why;
};

// The client's answer to a request; only the job's own signer can give it.
struct signedDecision {
    std::string Job;
    std::string Request;
    std::string Decision;  // allow, allow-conversation or deny
    std::string Reason;
    std::vector<std::string> Answers;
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
    // What kind of client it is: "web" from the web client, "" from a PC
    // client. A value that is not a plain lower-case word of at most 32 bytes
    // reads as "": it only labels the client on the home PC's faces, so an
    // odd one is no reason to refuse the introduction.
    std::string Platform;
};

std::string encodeContent(const signedJob& c);
std::string encodeContent(const signedAnswer& c);
std::string encodeContent(const signedProgress& c);
std::string encodeContent(const signedIntro& c);
std::string encodeContent(const signedCancel& c);
std::string encodeContent(const signedApproval& c);
std::string encodeContent(const signedWithdrawn& c);
std::string encodeContent(const signedDecision& c);

Status decodeContent(std::string_view text, signedJob& out);
Status decodeContent(std::string_view text, signedAnswer& out);
Status decodeContent(std::string_view text, signedProgress& out);
Status decodeContent(std::string_view text, signedIntro& out);
Status decodeContent(std::string_view text, signedCancel& out);
Status decodeContent(std::string_view text, signedApproval& out);
Status decodeContent(std::string_view text, signedWithdrawn& out);
Status decodeContent(std::string_view text, signedDecision& out);

// A new nonce: Base64 of 16 bytes from the secure random source.
Result<std::string> newNonce();
// A new request id: 32 lower-case hex digits from the secure random source.
Result<std::string> newRequestID();

}  // namespace korvane
