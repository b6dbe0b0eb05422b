// The cloud client's own loopback stand-in for the service, built into these
// tests too.
#include "../../../libs/vocira-cloud/tests/fake_service.cpp"
