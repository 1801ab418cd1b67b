#include "vantrel/receiver/ReceiveCommand.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "vantrel/engine/ImportSettings.h"
#include "vantrel/receiver/Receiver.h"
#include "vantrel/receiver/ReceiverLog.h"
#include "vantrel/receiver/ReceiverSettings.h"

namespace vantrel {

int RunReceiveCommand(bool verbose) {
  EchoReceiverLog(verbose);
  const ImportSettings import = ReadImportSettings();
  Receiver receiver(ReadReceiverSettings(import), import);
  std::string why;
  if (!receiver.Prepare(why)) {
    std::fprintf(stderr, "vantrel: %s\n", why.c_str());
    ReceiverLog(LogLevel::kError, why);
    return 2;
  }
  // The stop signals go to one thread that waits for them, never into the middle of a filing;
  // a device that hangs up mid-write is an error of its own, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    const timespec poll{0, 200 * 1000 * 1000};
    while (!finished) {
      if (sigtimedwait(&stops, nullptr, &poll) > 0) {
        ReceiverLog(LogLevel::kInfo, "停止の指示を受けました。受信中の接続を終えてから止まります");
        receiver.Stop();
        return;
      }
    }
  });
  const bool ran = receiver.Run(why);
  finished = true;
  stopper.join();
  if (!ran) {
    std::fprintf(stderr, "vantrel: %s\n", why.c_str());
    ReceiverLog(LogLevel::kError, why);
    return 2;
  }
  return 0;
}

}  // namespace vantrel
