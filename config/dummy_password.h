// The stand-in hash for a user nobody knows.
//
// A client's credentials are checked against the stored hash of their user. A user that no map
// holds would otherwise be refused at once, so the time of a refusal would tell which names
// exist. VerifyDummyPassword verifies the password against a fixed hash of the cost every stored
// password gets (platform/password_hash, its default cost) and throws the result away, so an
// unknown user costs what a wrong password costs.
//
// The hash is made once, on first use, from a fixed text (thread-safe static initialisation);
// the count of dummy checks is one atomic, for the tests. No lock.
#pragma once

#include <string_view>

namespace config {

// Verifies password against the dummy hash; the result means nothing and is not returned.
void VerifyDummyPassword(std::string_view password);

// How many dummy checks this process has run (tests count them instead of timing them).
unsigned long long DummyPasswordChecks();

}  // namespace config
