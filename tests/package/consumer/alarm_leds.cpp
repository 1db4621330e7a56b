// A program outside the tree: asks the UI session server "alarm leds" (-a HOST, -p PORT).
#include <ServerDefaults.h>
#include <UISessionClientBase.h>
#include <iostream>
int main(int argc, char* argv[]) try {
    UISessionClientBase client(SessionServer::defaultPort, SessionServer::defaultHost, "alarm-leds", 0);
    client.connect(argc, argv);
    std::cout << client.query("alarm leds") << '\n';
} catch (const NotConnectedException& e) { std::cerr << e.what() << '\n'; return 1; }
