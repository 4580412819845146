/*
 * Performs one HTTP POST per call on a fresh libcurl easy handle, gathering the reply through a
 * capped write callback. The file-local Transfer record is the state Post shares with both
 * callbacks: the caller's reply string, the cap, an overflow mark and the client's shutdown flag.
 * libcurl's global setup runs once per process, from the first client constructed.
 */
#include "techpad/client/curl_http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace gate {
namespace {

struct Transfer {
  std::string* reply;
  size_t cap;
  bool too_large = false;
  const std::atomic<bool>* shutdown;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Comparing against the room left avoids overflow in a sum. With 10 bytes of room, a 20-byte
  // chunk is refused.
  if (n > t->cap - t->reply->size()) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  t->reply->append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero answer makes libcurl abort the transfer, so Post fails.
  return static_cast<Transfer*>(user)->shutdown->load() ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpClient::CurlHttpClient(CurlHttpLimits limits) : limits_(limits) { GlobalInit(); }

CurlHttpClient::~CurlHttpClient() = default;

bool CurlHttpClient::Post(const std::string& address, const std::string& port, const std::string& body,
                          std::string* reply) {
  reply->clear();
  // Checked before a handle is made; a Shutdown during the transfer is caught by OnProgress.
  if (shutdown_.load()) return false;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;

  const std::string url = "http://" + address + ":" + port;
  Transfer transfer{reply, limits_.max_reply_bytes, false, &shutdown_};
  curl_slist* headers = nullptr;
  // libcurl would add a form content type and, for larger bodies, wait for
  // "100 Continue"; the endpoint expects neither.
  headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // An empty proxy string turns proxies off, including any from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its time-outs, since Post runs on a worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits_.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits_.total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Enables the progress callback that watches the shutdown flag.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // With no response the status stays 0 and fails the 2xx test.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  const bool ok = code == CURLE_OK && status >= 200 && status < 300 && !transfer.too_large;
  // Partial reply data never reaches the caller on failure.
  if (!ok) reply->clear();
  return ok;
}

}  // namespace gate
