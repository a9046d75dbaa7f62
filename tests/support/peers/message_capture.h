// Records what code issues through the trace's message and error-log
// hooks, in place of a real repository and error log: each message is
// formatted with its text from the message source (resources/messages), so
// the tests see numbers, inserts and where each one went.
#pragma once

#include <string>
#include <vector>

namespace qeltest {

struct IssuedMessage {
  int number;
  std::string text;  // the formatted text
};

class MessageCapture {
 public:
  MessageCapture();   // installs the hooks and clears the records
  ~MessageCapture();  // restores the defaults
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Other threads (a stand-in server's) may issue and log meanwhile.
  void clear();
  // Every message formatted (traced or logged), in order: a copy.
  std::vector<IssuedMessage> issued() const;
  // The first issued message of that number, or null; it stays valid
  // until clear().
  const IssuedMessage* find(int number) const;
  // Lines of the error log (plain printers and logged messages): a copy.
  std::vector<std::string> errorLog() const;
  // True when an error-log line holds the message's "ZUBnnnn" or the text.
  bool logged(int number) const;
  bool loggedText(const std::string& text) const;
};

}  // namespace qeltest
