#include "telnet_line.h"

#include <initializer_list>

namespace vorlane {

using namespace telnet;

namespace {

void Put(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

// One COM-PORT-OPTION command with its value, the value's IAC bytes doubled.
void ComPort(std::vector<std::uint8_t>& out, std::uint8_t command,
             const std::vector<std::uint8_t>& value) {
  Put(out, {Iac, Sb, ComPortOption, command});
  TTelnetLine::Escape(value.data(), value.size(), out);
  Put(out, {Iac, Se});
}

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

const char* SettingName(std::uint8_t command) {
  switch (command) {
    case SetBaudRate:
      return "the speed";
    case SetDataSize:
      return "8 data bits";
    case SetParity:
      return "no parity";
    case SetStopSize:
      return "1 stop bit";
    default:
      return "no flow control";
  }
}

}  // namespace

TTelnetLine::TTelnetLine(std::uint32_t bitsPerSecond, std::string who)
    : Speed(bitsPerSecond), Who(std::move(who)) {}

bool TTelnetLine::WeDo(std::uint8_t option) {
  return option == Binary || option == SuppressGoAhead || option == ComPortOption;
}

bool TTelnetLine::HeMay(std::uint8_t option) {
  // COM-PORT-OPTION goes one way: the client does it, the server agrees.
  return option == Binary || option == SuppressGoAhead;
}

std::vector<std::uint8_t> TTelnetLine::Opening() {
  std::vector<std::uint8_t> out;
  for (std::uint8_t option : {Binary, SuppressGoAhead, ComPortOption}) {
    Options[option].UsAsked = true;
    Put(out, {Iac, Will, option});
  }
  for (std::uint8_t option : {Binary, SuppressGoAhead}) {
    Options[option].HimAsked = true;
    Put(out, {Iac, Do, option});
  }
  return out;
}

void TTelnetLine::Escape(const std::uint8_t* bytes, std::size_t count,
                         std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == Iac)
      out.push_back(Iac);
  }
}

void TTelnetLine::Take(const std::uint8_t* bytes, std::size_t count,
                       std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& answers) {
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t b = bytes[i];
    // A byte is used up unless it has to be read again in another state.
    bool used = true;
    switch (State) {
      case TState::Data:
        if (b == Iac)
          State = TState::Iac;
        else
          data.push_back(b);
        break;
      case TState::Iac:
        if (b == Iac) {
          data.push_back(Iac);
          State = TState::Data;
        } else if (b == Will || b == Wont || b == Do || b == Dont) {
          PendingVerb = b;
          State = TState::Verb;
        } else if (b == Sb) {
          SubBytes.clear();
          SubTooLong = false;
          SubHasOption = false;
          State = TState::Sub;
        } else {
          // NOP, a go-ahead, a break or an "are you there": nothing a line of bytes answers.
          State = TState::Data;
        }
        break;
      case TState::Verb:
        Command(PendingVerb, b, answers);
        State = TState::Data;
        break;
      case TState::Sub:
        if (b == Iac)
          State = TState::SubIac;
        else
          SubByte(b);
        break;
      case TState::SubIac:
        if (b == Iac) {
          // A doubled IAC inside is a byte of the subnegotiation.
          SubByte(Iac);
          State = TState::Sub;
        } else if (b == Se) {
          if (SubHasOption && !SubTooLong)
            Subnegotiation(answers);
          State = TState::Data;
        } else {
          // A subnegotiation cut off by another command: it is dropped, and the command after
          // the IAC is read as any other.
          State = TState::Iac;
          used = false;
        }
        break;
    }
    if (used)
      ++i;
  }
}

void TTelnetLine::SubByte(std::uint8_t b) {
  if (!SubHasOption) {
    SubOption = b;
    SubHasOption = true;
  } else if (SubBytes.size() < MaxSubnegotiation) {
    SubBytes.push_back(b);
  } else {
    SubTooLong = true;
  }
}

void TTelnetLine::Command(std::uint8_t verb, std::uint8_t option,
                          std::vector<std::uint8_t>& answers) {
  // Each side answers only a change of state, never a request for the state it is in, so two
  // ends cannot keep answering each other's answers (RFC 854).
  TOption& o = Options[option];
  switch (verb) {
    case Do:
      if (!WeDo(option)) {
        Put(answers, {Iac, Wont, option});
        break;
      }
      if (o.UsOn)
        break;
      if (!o.UsAsked)
        Put(answers, {Iac, Will, option});
      o.UsOn = true;
      o.UsAsked = false;
      if (option == ComPortOption)
        SendSettings(answers);
      break;
    case Dont:
      if (o.UsOn) {
        o.UsOn = false;
        Put(answers, {Iac, Wont, option});
      }
      o.UsAsked = false;
      if (option == ComPortOption)
        Refuse("the far end " + Who +
               " does not take RFC 2217 (it refused COM-PORT-OPTION); for a raw TCP stream use "
               "tcp:" +
               Who);
      break;
    case Will:
      if (!HeMay(option)) {
        Put(answers, {Iac, Dont, option});
        break;
      }
      if (o.HimOn)
        break;
      if (!o.HimAsked)
        Put(answers, {Iac, Do, option});
      o.HimOn = true;
      o.HimAsked = false;
      break;
    case Wont:
      if (o.HimOn) {
        o.HimOn = false;
        Put(answers, {Iac, Dont, option});
      }
      o.HimAsked = false;
      break;
  }
}

void TTelnetLine::SendSettings(std::vector<std::uint8_t>& answers) {
  // Again when the far end turns the option off and on: it may have forgotten them.
  if (SetupState == TLineSetup::Pending)
    AnswersOwed = 0x3E;
  ComPort(answers, SetBaudRate, BigEndian(Speed));
  ComPort(answers, SetDataSize, {DataBits8});
  ComPort(answers, SetParity, {ParityNone});
  ComPort(answers, SetStopSize, {StopBits1});
  ComPort(answers, SetControl, {NoFlowControl});
}

void TTelnetLine::Subnegotiation(std::vector<std::uint8_t>& answers) {
  if (SubOption != ComPortOption || SubBytes.empty())
    return;
  const std::uint8_t command = SubBytes.front();
  const std::vector<std::uint8_t> value(SubBytes.begin() + 1, SubBytes.end());
  ComPortAnswer(command, value, answers);
}

void TTelnetLine::ComPortAnswer(std::uint8_t command, const std::vector<std::uint8_t>& value,
                                std::vector<std::uint8_t>& answers) {
  if (command == ServerAnswer + Signature) {
    // An empty signature from the server asks for this client's.
    if (value.empty()) {
      const std::string name = "Vorlane Serial Drive Server";
      ComPort(answers, Signature, std::vector<std::uint8_t>(name.begin(), name.end()));
    }
    return;
  }
  if (command < ServerAnswer + SetBaudRate || command > ServerAnswer + SetControl)
    // Line and modem state, flow control suspended or resumed, masks, purges: news this line
    // has no use for.
    return;
  const std::uint8_t asked = command - ServerAnswer;
  const unsigned bit = 1u << asked;
  // Only the answers to what was asked count; an answer nobody asked for (or a second one) is
  // the far end's news of its own and changes nothing.
  if (SetupState != TLineSetup::Pending || (AnswersOwed & bit) == 0)
    return;
  AnswersOwed &= ~bit;
  if (asked == SetBaudRate) {
    if (value.size() != 4) {
      Refuse("the far end " + Who + " answered the speed in " + std::to_string(value.size()) +
             " bytes, not 4");
      return;
    }
    const std::uint32_t got = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                              (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
    if (got != Speed) {
      Refuse("the far end " + Who + " refused " + std::to_string(Speed) + " bps (it answered " +
             std::to_string(got) + " bps)");
      return;
    }
  } else {
    const std::uint8_t wanted = asked == SetDataSize   ? DataBits8
                                : asked == SetParity   ? ParityNone
                                : asked == SetStopSize ? StopBits1
                                                       : NoFlowControl;
    if (value.size() != 1 || value[0] != wanted) {
      Refuse("the far end " + Who + " refused " + SettingName(asked) +
             (value.size() == 1 ? " (it answered " + std::to_string(value[0]) + ")" : ""));
      return;
    }
  }
  if (AnswersOwed == 0)
    SetupState = TLineSetup::Done;
}

void TTelnetLine::Refuse(const std::string& why) {
  if (SetupState != TLineSetup::Pending)
    return;
  SetupState = TLineSetup::Refused;
  RefusalText = why;
}

}  // namespace vorlane
