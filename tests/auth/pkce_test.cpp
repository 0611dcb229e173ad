/*
 * Tests the PKCE helpers. code_challenge_s256 is checked against a fixed verifier and challenge
 * pair. new_pkce_pair is checked for length, URL-safe alphabet, agreement between its two halves,
 * and distinct verifiers across fifty draws.
 */
#include "auth/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmor::auth {
namespace {

TEST(Pkce, ChallengeMatchesRfc7636AppendixB) {
    EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAre43UrlSafeCharactersAndDiffer) {
    std::set<std::string> verifiers;
    for (int i = 0; i < 50; ++i) {
        PkcePair p = new_pkce_pair();
        ASSERT_EQ(p.verifier.size(), 43u);
        ASSERT_EQ(p.challenge.size(), 43u);
        for (char c : p.verifier + p.challenge)
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << p.verifier;
        EXPECT_EQ(p.challenge, code_challenge_s256(p.verifier));
        verifiers.insert(p.verifier);
    }
    // Fifty inserts leaving fifty set entries means no verifier repeated within the run.
    EXPECT_EQ(verifiers.size(), 50u);
}

}  // namespace
}  // namespace velmor::auth
