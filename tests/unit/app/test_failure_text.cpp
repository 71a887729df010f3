/*
 * Checks the full failure message for control port 48001, and shows with port 7 that the number is
 * put into both the address line and the forwarding hint.
 */
#include "app/stream_window.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(FailureText, NamesTheControlPortTwiceAndNeverTheHost) {
  EXPECT_EQ(connection_failure_text(48001),
            "Cannot connect to the rented PC.\n\nAddress: 48001 on the agent host.\n\n"
            "Most common reason: the control port is not reachable from the internet (NAT/CGNAT, no port "
            "forwarding).\n\nOptions: forward TCP 48001 on the merchant router, or wait for the relay.");
  // A second port shows the number is filled in each time rather than being fixed text.
  const std::string t = connection_failure_text(7);
  EXPECT_NE(t.find("Address: 7 on"), std::string::npos);
  EXPECT_NE(t.find("forward TCP 7 on"), std::string::npos);
}

}  // namespace
}  // namespace ov
