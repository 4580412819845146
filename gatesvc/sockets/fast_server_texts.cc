/*
 * Holds the packet server's diagnostic texts in one function-local constant, built from the
 * literals through Ansi on the first call and handed out by reference to every later caller.
 */
#include "gatesvc/sockets/fast_server_texts.h"

#include "platform/cp1251.h"

namespace gate {

const FastServerTexts& GetFastServerTexts() {
  // C++ initializes a function-local static once, even when several threads make the first call
  // together, so the table needs no lock. Designated initializers must follow the member order of
  // FastServerTexts.
  static const FastServerTexts texts = {
      .server_started = Ansi("Сервер начал работу"),
      .server_stop_signal = Ansi("Сервер получил сигнал завершения работы"),
      .server_stopped = Ansi("Сервер завершил работу"),
      .server_wait_error = Ansi("Ошибка при ожидании события сервера: "),
      .connect_error = Ansi("Ошибка при подключении клиента: "),
      .client_prefix = Ansi("Сообщение от клиента "),
      .socket_setup_error = Ansi("Ошибка при привязывании сокета к событию: "),
      .client_closed = Ansi("Клиент закрыл соединение"),
      .thread_stopped = Ansi("Нить остановлена"),
      .wait_error = Ansi("Ошибка при ожидании сообщения: "),
      .receive_error = Ansi("Ошибка при получении данных от клиента: "),
      .send_error = Ansi("Ошибка при отправке данных: "),
      .close_event_error = Ansi("Ошибка в событии FD_CLOSE: "),
      .start_error = Ansi("Ошибка при открытии порта сервера "),
      .unsupported_mode = Ansi("Неподдерживаемый режим протокола клиента: "),
      .too_many_connections =
          Ansi("Соединение закрыто: превышено наибольшее число подключений "),
      .too_many_from_peer =
          Ansi("Соединение закрыто: превышено наибольшее число подключений с одного адреса "),
      .no_answer = Ansi("Нет ответа на пакет, чтение продолжено; ожидание, мс: "),
      .idle_closed = Ansi("Соединение закрыто: нет обмена с клиентом, мс: "),
  };
  // The reference stays valid until static objects are destroyed at exit.
  return texts;
}

}  // namespace gate
