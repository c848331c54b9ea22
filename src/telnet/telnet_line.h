// The Telnet side of a line on a networked serial server (ser2net, a serial-to-network box):
// the options of RFC 854 as a client answers them, and the COM-PORT-OPTION of RFC 2217 with
// which the far end's speed and line format are set. Bytes in, data and answers out; no
// sockets, so that any far end's bytes, hostile ones too, can be fed to it in any pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {

namespace telnet {
inline constexpr std::uint8_t Se = 240;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Iac = 255;

inline constexpr std::uint8_t Binary = 0;
inline constexpr std::uint8_t SuppressGoAhead = 3;
inline constexpr std::uint8_t ComPortOption = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers each with 100 added.
inline constexpr std::uint8_t Signature = 0;
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t ServerAnswer = 100;

// The values this line asks for: 8 data bits, no parity, 1 stop bit, no flow control.
inline constexpr std::uint8_t DataBits8 = 8;
inline constexpr std::uint8_t ParityNone = 1;
inline constexpr std::uint8_t StopBits1 = 1;
inline constexpr std::uint8_t NoFlowControl = 1;
}  // namespace telnet

// Where the set-up of the far end's line stands.
enum class TLineSetup {
  // Asked, and not every answer is in yet.
  Pending,
  // The far end took the speed and the line format.
  Done,
  // The far end refused COM-PORT-OPTION, the speed or the format, or answered nonsense.
  Refused,
};

class TTelnetLine {
 public:
  // A subnegotiation longer than this is the far end's own business (or an attack): its bytes
  // are passed over, never kept, and it changes nothing.
  static constexpr std::size_t MaxSubnegotiation = 64;

  // `who` names the far end in what is said of it ("127.0.0.1:2000").
  TTelnetLine(std::uint32_t bitsPerSecond, std::string who);

  // What a client sends first: it will do COM-PORT-OPTION, and asks for binary transmission
  // and no go-aheads both ways. The line's settings follow once the far end agrees.
  std::vector<std::uint8_t> Opening();

  // Takes bytes from the far end in any pieces: the data they carry is appended to `data`,
  // the answers this side owes the far end to `answers` (send them as they are).
  void Take(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
            std::vector<std::uint8_t>& answers);

  // Data for the far end, each IAC byte doubled, appended to `out`.
  static void Escape(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);

  TLineSetup Setup() const { return SetupState; }
  // Why the set-up was refused, in words; empty otherwise.
  const std::string& Refusal() const { return RefusalText; }

 private:
  enum class TState { Data, Iac, Verb, Sub, SubIac };
  struct TOption {
    bool UsOn = false;
    bool UsAsked = false;
    bool HimOn = false;
    bool HimAsked = false;
  };

  void Command(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers);
  void SubByte(std::uint8_t b);
  void Subnegotiation(std::vector<std::uint8_t>& answers);
  void ComPortAnswer(std::uint8_t command, const std::vector<std::uint8_t>& value,
                     std::vector<std::uint8_t>& answers);
  void SendSettings(std::vector<std::uint8_t>& answers);
  void Refuse(const std::string& why);
  static bool WeDo(std::uint8_t option);
  static bool HeMay(std::uint8_t option);

  const std::uint32_t Speed;
  const std::string Who;
  TState State = TState::Data;
  std::uint8_t PendingVerb = 0;
  std::uint8_t SubOption = 0;
  std::vector<std::uint8_t> SubBytes;
  bool SubHasOption = false;
  bool SubTooLong = false;
  TOption Options[256];
  // The answers still owed, one bit per COM-PORT-OPTION command 1 to 5.
  unsigned AnswersOwed = 0;
  TLineSetup SetupState = TLineSetup::Pending;
  std::string RefusalText;
};

}  // namespace vorlane
