#pragma once

#include <string>

// A stand-in for an antenna controller: a TCP server that takes one bridge's
// connection, reads its lines and sends it commands, urgent data, a close or a
// reset. The tests drive it in-process; the antenna-sim program wraps it.
class AntennaController {
public:
    // Listens on the address (dotted IPv4) and port; port 0 takes a free one.
    // Throws std::runtime_error when it cannot listen.
    explicit AntennaController(const std::string& address = "127.0.0.1", unsigned short port = 0);
    ~AntennaController();
    AntennaController(const AntennaController&) = delete;
    AntennaController& operator=(const AntennaController&) = delete;

    unsigned short port() const { return port_; }
    int listener() const { return listener_; }
    int connection() const { return connection_; }   // -1 before accept()

    // Waits for the bridge to connect, at most timeoutMs (-1: without limit).
    // False when the time ran out.
    bool accept(int timeoutMs);

    // The next whole line received (without its line feed), waiting at most
    // timeoutMs (0: only what has arrived; -1: without limit). False when no
    // line came in that time or the link ended; ended() tells which.
    bool readLine(std::string& line, int timeoutMs);
    bool ended() const { return ended_; }

    // Sends the text as it stands, in one send call.
    void send(const std::string& text);
    // Sends count octets of text (the alphabet over and over) in one send call.
    void flood(size_t count);
    // Sends one octet of urgent (out-of-band) data.
    void sendUrgent(char octet = '!');
    // Ends the link in order (a FIN), or with a reset (RST).
    void close();
    void reset();

    // Carries out one directive, as antenna-sim takes them typed or scripted,
    // and returns a line that says what it did:
    //   TEXT           TEXT and a line feed in one send ("\n" in TEXT: a line feed)
    //   /raw TEXT      TEXT alone
    //   /urgent        one octet of urgent data
    //   /flood N       N octets of text in one send
    //   /close [TEXT]  TEXT alone, if given, then an orderly close: "/close a"
    //                  ends the link in the middle of an interval command
    //   /reset [TEXT]  the same, ended with a reset
    // After /close and /reset, connection() is -1.
    std::string perform(const std::string& directive);

private:
    void acknowledgeAtOnce();

    int listener_ = -1;
    int connection_ = -1;
    unsigned short port_ = 0;
    std::string received_;
    bool ended_ = false;
};
