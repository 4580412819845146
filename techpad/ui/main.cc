// techpad: the field technician's program. Lists the objects under the
// technician's maintenance, their events and cards, the technician's
// requests and assignments, from the service's technician endpoint.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>

#include "techpad/client/curl_http_client.h"
#include "techpad/ui/keychain_password_store.h"
#include "techpad/ui/main_window.h"
#include "version.h"

namespace {

constexpr char kUsage[] =
    "Usage: techpad [--network-on] [--page NAME] [--screenshot FILE]\n"
    "\n"
    "The field technician's program: objects under maintenance, their events\n"
    "and maintenance cards, requests and assignments, from gatesvc.\n"
    "Reads and writes setup.ini in the current directory; the password is kept\n"
    "in the desktop's secret store.\n"
    "\n"
    "  --network-on       switch the network on at start (a click on the\n"
    "                     indicator does the same)\n"
    "  --page NAME        show page NAME at start: main (soob), to1, zay, poruch\n"
    "                     or setup\n"
    "  --screenshot FILE  save a picture of the window to FILE (PNG), then quit;\n"
    "                     with --network-on 8 s after the first poll is answered\n"
    "  --help             show this text\n"
    "  --version          show the program's version\n";

}  // namespace

int main(int argc, char** argv) {
  bool network_on = false;
  std::string screenshot;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("techpad %s\n", gate::kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--network-on") == 0) {
      network_on = true;
      continue;
    }
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
      continue;
    }
    std::fprintf(stderr, "techpad: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }

  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "techpad: no current directory: %s\n", ec.message().c_str());
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("techpad"));
  QApplication::setApplicationDisplayName(QStringLiteral("ЗТР Марво 8 - Мобильный техник"));

  gate::KeychainPasswordStore store;
  gate::TForm1Options options;
  options.directory = folder.string();
  options.http = std::make_unique<gate::CurlHttpClient>();
  options.password_store = &store;
  gate::TForm1 form1(std::move(options));  // creates TForm3 and TForm4 after itself
  if (!page.empty() && !form1.OpenPage(QString::fromStdString(page))) {
    std::fprintf(stderr, "techpad: no page %s\n", page.c_str());
    return 2;
  }
  form1.show();
  if (network_on) form1.network()->SetEnabled(true);

  if (!screenshot.empty()) {
    // With the network on, a picture eight seconds after the indicator has
    // moved (the first poll answered; by then the lists, the selected
    // object's events or card, and its header from the next poll have come) or after fifteen seconds whatever
    // it shows; with it off, at once.
    auto* watch = new QTimer(&form1);
    int waited_ms = 0;
    int settled_ms = 0;
    QObject::connect(watch, &QTimer::timeout, &form1,
                     [&form1, watch, screenshot, network_on, waited_ms, settled_ms]() mutable {
      waited_ms += 10;
      if (network_on && form1.indicator_step() >= 1) settled_ms += 10;
      if (network_on && settled_ms < 8000 && waited_ms < 15000) return;
      watch->stop();
      form1.grab().save(QString::fromStdString(screenshot), "PNG");
      QApplication::quit();
    });
    watch->start(10);
  }
  return app.exec();
}
