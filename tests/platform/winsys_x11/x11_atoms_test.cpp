// What a desktop says when the server will not intern one of its atoms. No real server refuses
// an intern on demand, so a stand-in speaks just enough of the protocol: the connection setup,
// then an answer to each request that has one, with an error or a closed connection where the
// case wants it. The atoms are asked for in groups and their answers read on first use, so the
// failure shows where the desktop first needs the atom: an election needs both groups.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/winsys/x11/x11_desktop.h"

namespace qv::winsys {
namespace {

using ::testing::HasSubstr;

enum class Refusal { Error, Close };

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value));
  put16(out, static_cast<uint16_t>(value >> 16));
}

bool readAll(int fd, uint8_t* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, into, size);
    if (got <= 0) {
      return false;
    }
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void writeAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      return;
    }
    done += static_cast<std::size_t>(put);
  }
}

// A one-screen setup in the client's own (little-endian) byte order, as xcb reads it.
std::vector<uint8_t> setupReply() {
  std::vector<uint8_t> body;
  put32(body, 1);           // release
  put32(body, 0x00200000);  // resource id base
  put32(body, 0x001FFFFF);  // resource id mask
  put32(body, 0);           // motion buffer
  put16(body, 4);           // vendor length
  put16(body, 0xFFFF);      // maximum request length
  body.insert(body.end(), {1, 0, 0, 0, 32, 32, 8, 255, 0, 0, 0, 0});
  body.insert(body.end(), {'f', 'a', 'k', 'e'});
  put32(body, 0x100);  // root
  put32(body, 0x20);   // colormap
  put32(body, 0xFFFFFF);
  put32(body, 0);
  put32(body, 0);  // current input masks
  for (uint16_t value : {640, 480, 200, 150, 1, 1}) {
    put16(body, value);
  }
  put32(body, 0x21);                       // root visual
  body.insert(body.end(), {0, 0, 24, 0});  // backing stores, save unders, depth, no depths
  std::vector<uint8_t> reply{1, 0};
  put16(reply, 11);
  put16(reply, 0);
  put16(reply, static_cast<uint16_t>(body.size() / 4));
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

// A display of its own on an abstract socket, which xcb tries before the socket file; it
// interns every atom but `refused`, answers QueryExtension that nothing is there, and any other
// request that has a reply with an empty one.
class RefusingServer {
 public:
  RefusingServer(std::string refused, Refusal how) : refused_(std::move(refused)), how_(how) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && number_ < 0; ++attempt) {
      const int candidate = 2000 + static_cast<int>(random() % 60000);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(candidate);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        number_ = candidate;
      }
    }
    if (number_ < 0 || listen(listener_, 1) != 0) {
      throw std::runtime_error("no display number is free for the stand-in server");
    }
    serving_ = std::thread([this] { serve(); });
  }
  ~RefusingServer() {
    shutdown(listener_, SHUT_RDWR);
    serving_.join();
    close(listener_);
  }

  std::string display() const { return ":" + std::to_string(number_); }

 private:
  void serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) {
      return;
    }
    std::array<uint8_t, 12> head{};
    if (readAll(client, head.data(), head.size())) {
      const auto padded = [](unsigned size) { return (size + 3) / 4 * 4; };
      std::vector<uint8_t> authorization(padded(head[6] | head[7] << 8) +
                                         padded(head[8] | head[9] << 8));
      if (readAll(client, authorization.data(), authorization.size())) {
        writeAll(client, setupReply());
        answerRequests(client);
      }
    }
    close(client);
  }

  void answerRequests(int client) {
    uint16_t sequence = 0;
    uint32_t nextAtom = 100;
    for (;;) {
      std::array<uint8_t, 4> head{};
      if (!readAll(client, head.data(), head.size())) {
        return;
      }
      std::vector<uint8_t> rest((head[2] | head[3] << 8) * 4u - 4u);
      if (!readAll(client, rest.data(), rest.size())) {
        return;
      }
      ++sequence;
      // InternAtom, QueryTree, GetProperty, GetSelectionOwner, GetInputFocus, QueryExtension.
      constexpr std::array<uint8_t, 6> kAnswered{16, 15, 20, 23, 43, 98};
      if (std::find(kAnswered.begin(), kAnswered.end(), head[0]) == kAnswered.end()) {
        continue;
      }
      std::vector<uint8_t> answer{1, 0};
      put16(answer, sequence);
      if (head[0] == 16) {  // InternAtom
        const std::string name(reinterpret_cast<const char*>(rest.data()) + 4,
                               rest[0] | rest[1] << 8);
        if (name == refused_ && how_ == Refusal::Close) {
          return;
        }
        if (name == refused_) {
          answer = {0, 11};  // BadAlloc
          put16(answer, sequence);
          put32(answer, 0);
          put16(answer, 0);
          answer.push_back(16);
        } else {
          put32(answer, 0);
          put32(answer, nextAtom++);
        }
      } else {
        put32(answer, 0);  // QueryExtension: not present; anything else: an empty reply
      }
      answer.resize(32);
      writeAll(client, answer);
    }
  }

  std::string refused_;
  Refusal how_;
  int listener_ = -1;
  int number_ = -1;
  std::thread serving_;
};

struct InternCase {
  const char* name;
  const char* refused;
  Refusal how;
  // What the message says; a connection that broke is reported as lost, as anywhere else.
  const char* why;
};

void PrintTo(const InternCase& row, std::ostream* out) {
  *out << row.name;
}

class FailedIntern : public ::testing::TestWithParam<InternCase> {};

TEST_P(FailedIntern, IsReportedAsSuchWithTheAtomAndTheDisplay) {
  const InternCase& row = GetParam();
  RefusingServer server(row.refused, row.how);
  const std::string display = server.display();
  std::optional<std::string> message;
  bool lost = false;
  try {
    // Opening waits for no atom; the election is the first to need them.
    const auto desktop = X11Desktop::create(display.c_str());
    desktop->claimInstance("quorvane-atoms-test", "id", ClaimMode::Join);
  } catch (const ConnectionLost& error) {
    lost = true;
    message = error.what();
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  ASSERT_TRUE(message.has_value()) << "an election was held without all of its atoms";
  if (row.how == Refusal::Close) {
    EXPECT_TRUE(lost) << *message;
    EXPECT_THAT(*message, HasSubstr("lost the connection to the X display " + display));
    return;
  }
  EXPECT_FALSE(lost) << *message;
  EXPECT_THAT(*message, HasSubstr("X11: cannot intern the atom " + std::string(row.refused) +
                                  " on display " + display));
  EXPECT_THAT(*message, HasSubstr(row.why));
}

INSTANTIATE_TEST_SUITE_P(
    X11Atoms, FailedIntern,
    ::testing::Values(
        InternCase{"RefusedByTheServer", "_QUORVANE_SETTEXT", Refusal::Error, "X error 11"},
        InternCase{"TheManagerSelection", "WM_S0", Refusal::Error, "X error 11"},
        // Of the group asked for only when first needed.
        InternCase{"OneOfTheLaterGroup", "_QUORVANE_INSTANCE_CLAIM", Refusal::Error, "X error 11"},
        InternCase{"ConnectionClosedOnTheWay", "UTF8_STRING", Refusal::Close, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::winsys
