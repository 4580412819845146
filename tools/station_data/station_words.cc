/*
 * Holds the fixed Russian word lists that generated stations draw on. Each list is built once, on
 * its first call, into a function-local static and returned by const reference. Every literal is
 * written in UTF-8 and passed through Ansi, so callers get Windows-1251 bytes. AnsiList and
 * FirstNames convert plain lists and name triples; the larger tables build their structs from a
 * source array inside an immediately invoked lambda. C++ initialises a function-local static once
 * even when several threads make the first call together, so no list needs a lock, and the
 * returned references stay valid until program exit.
 */
#include "tools/station_data/station_words.h"

#include <initializer_list>
#include <string_view>

#include "platform/cp1251.h"

namespace gate {
namespace {

// Converts each UTF-8 literal in turn, so the output keeps the input's order and length.
std::vector<std::string> AnsiList(std::initializer_list<std::string_view> utf8) {
  std::vector<std::string> out;
  out.reserve(utf8.size());
  for (std::string_view s : utf8) out.push_back(Ansi(s));
  return out;
}

// A first name and its two patronymics as UTF-8 views: the input form of FirstNames.
struct NameSource {
  std::string_view name, male, female;
};

// Converts each triple field by field (name, then male and female patronymic) in source order.
std::vector<FirstName> FirstNames(std::initializer_list<NameSource> utf8) {
  std::vector<FirstName> out;
  for (const NameSource& n : utf8) out.push_back({Ansi(n.name), Ansi(n.male), Ansi(n.female)});
  return out;
}

}  // namespace

const std::vector<Surname>& Surnames() {
  // Built by an immediately invoked lambda so that a constant can be filled by a loop.
  static const std::vector<Surname> kSurnames = [] {
    struct Source {
      std::string_view male, latin;
    };
    // Each entry pairs the Cyrillic male form with a hand-written Latin form. The Latin form is
    // not derived from the Cyrillic, so a new surname needs both. The spelling used drops the soft
    // sign and writes й as j and ё as e: Фёдоров gives fedorov, Зайцев gives zajcev, Соловьёв
    // gives solovev.
    static constexpr Source kSource[] = {
        {"Иванов", "ivanov"},       {"Смирнов", "smirnov"},     {"Кузнецов", "kuznecov"},
        {"Попов", "popov"},         {"Васильев", "vasilev"},    {"Петров", "petrov"},
        {"Соколов", "sokolov"},     {"Михайлов", "mihajlov"},   {"Новиков", "novikov"},
        {"Фёдоров", "fedorov"},     {"Морозов", "morozov"},     {"Волков", "volkov"},
        {"Алексеев", "alekseev"},   {"Лебедев", "lebedev"},     {"Семёнов", "semenov"},
        {"Егоров", "egorov"},       {"Павлов", "pavlov"},       {"Козлов", "kozlov"},
        {"Степанов", "stepanov"},   {"Николаев", "nikolaev"},   {"Орлов", "orlov"},
        {"Андреев", "andreev"},     {"Макаров", "makarov"},     {"Никитин", "nikitin"},
        {"Захаров", "zaharov"},     {"Зайцев", "zajcev"},       {"Соловьёв", "solovev"},
        {"Борисов", "borisov"},     {"Яковлев", "yakovlev"},    {"Григорьев", "grigorev"},
        {"Романов", "romanov"},     {"Воробьёв", "vorobev"},    {"Сергеев", "sergeev"},
        {"Кузьмин", "kuzmin"},      {"Фролов", "frolov"},       {"Александров", "aleksandrov"},
        {"Дмитриев", "dmitriev"},   {"Королёв", "korolev"},     {"Гусев", "gusev"},
        {"Киселёв", "kiselev"},     {"Ильин", "ilin"},          {"Максимов", "maksimov"},
        {"Поляков", "polyakov"},    {"Сорокин", "sorokin"},     {"Виноградов", "vinogradov"},
        {"Ковалёв", "kovalev"},     {"Белов", "belov"},         {"Медведев", "medvedev"},
        {"Антонов", "antonov"},     {"Тарасов", "tarasov"},
    };
    std::vector<Surname> out;
    for (const Source& s : kSource) {
      const std::string male = Ansi(s.male);
      // The female form is the male one with а appended, each part converted separately and joined
      // as bytes: Петров gives Петрова. This works for every ending in the list (-ов, -ев, -ёв,
      // -ин). The Latin form is copied as it stands, with no conversion.
      out.push_back({male, male + Ansi("а"), std::string(s.latin)});
    }
    return out;
  }();
  return kSurnames;
}

const std::vector<FirstName>& MaleFirstNames() {
  // Patronymics are spelled out in full because their stems can differ from the name: Юрий gives
  // Юрьевич and Юрьевна, Пётр gives Петрович and Петровна.
  static const std::vector<FirstName> kNames = FirstNames({
      {"Александр", "Александрович", "Александровна"},
      {"Сергей", "Сергеевич", "Сергеевна"},
      {"Андрей", "Андреевич", "Андреевна"},
      {"Алексей", "Алексеевич", "Алексеевна"},
      {"Дмитрий", "Дмитриевич", "Дмитриевна"},
      {"Николай", "Николаевич", "Николаевна"},
      {"Владимир", "Владимирович", "Владимировна"},
      {"Михаил", "Михайлович", "Михайловна"},
      {"Игорь", "Игоревич", "Игоревна"},
      {"Виктор", "Викторович", "Викторовна"},
      {"Пётр", "Петрович", "Петровна"},
      {"Иван", "Иванович", "Ивановна"},
      {"Юрий", "Юрьевич", "Юрьевна"},
      {"Олег", "Олегович", "Олеговна"},
      {"Павел", "Павлович", "Павловна"},
  });
  return kNames;
}

const std::vector<FirstName>& FemaleFirstNames() {
  // Female names give no patronymics; the fields are left empty.
  static const std::vector<FirstName> kNames = FirstNames({
      {"Елена", "", ""},    {"Ольга", "", ""},     {"Татьяна", "", ""},
      {"Наталья", "", ""},  {"Ирина", "", ""},     {"Светлана", "", ""},
      {"Марина", "", ""},   {"Анна", "", ""},      {"Галина", "", ""},
      {"Людмила", "", ""},  {"Екатерина", "", ""}, {"Юлия", "", ""},
  });
  return kNames;
}

const std::vector<std::string>& Streets() {
  // Each street keeps its type abbreviation (ул., пр-т, пер., б-р, ш.) inside the one text. It
  // goes in front of the name, except for the highway, where it follows.
  static const std::vector<std::string> kStreets = AnsiList({
      "ул. Советская", "ул. Ленина", "пр-т Победы", "ул. Садовая", "ул. Лесная",
      "ул. Школьная", "ул. Молодёжная", "ул. Центральная", "ул. Набережная",
      "ул. Гагарина", "ул. Мира", "пер. Почтовый", "ул. Заводская",
      "ул. Комсомольская", "ул. Пушкина", "ул. Кирова", "б-р Радищева",
      "ул. Строителей", "Московское ш.", "ул. Железнодорожная", "ул. Луговая",
      "пр-т Калинина", "ул. Коминтерна", "ул. Трёхсвятская", "ул. Вагжанова",
      "ул. Склизкова", "пр-т Чайковского", "ул. Озёрная", "пер. Смоленский",
      "ул. Хромова",
  });
  return kStreets;
}

const std::vector<std::string>& Towns() {
  // The first town is the station's own and holds most objects.
  static const std::vector<std::string> kTowns =
      AnsiList({"Тверь", "Конаково", "Кимры", "Торжок", "Редкино", "Лихославль"});
  return kTowns;
}

const std::vector<std::string>& Districts() {
  // Plain district names, without a type word.
  static const std::vector<std::string> kDistricts =
      AnsiList({"Центральный", "Заволжский", "Московский", "Пролетарский", "Калининский"});
  return kDistricts;
}

const std::vector<ObjectKind>& ObjectKinds() {
  // Each kind is its dictionary text, its name templates and the dwelling flag. Only the first
  // kind, the flat, sets the flag, and its one template takes the owner through $. Templates with
  // % take a number, as in Магазин № %, and templates with neither placeholder stand as written.
  static const std::vector<ObjectKind> kKinds = [] {
    std::vector<ObjectKind> out;
    out.push_back({Ansi("Квартира"), AnsiList({"Квартира $"}), true});
    // The guillemets and the numero sign in these names are characters that Windows-1251 has, one
    // byte each.
    out.push_back({Ansi("Магазин"),
                   AnsiList({"Магазин «Продукты»", "Магазин «Хозтовары»", "Магазин «Цветы»",
                             "Магазин «Одежда»", "Магазин «Автозапчасти»", "Магазин «Мир обуви»",
                             "Магазин «Книги»", "Магазин «Стройматериалы»", "Магазин «Оптика»",
                             "Магазин «Рыболов»", "Магазин № %"}),
                   false});
    out.push_back({Ansi("Офис"),
                   AnsiList({"Офис ООО «Техноком»", "ООО «Стройинвест»", "ООО «Альфа-Сервис»",
                             "ЗАО «Вектор»", "ООО «Меридиан»", "Нотариальная контора",
                             "Юридическая консультация", "ООО «Верхневолжская лесная компания»",
                             "Страховое агентство", "Отделение банка № %"}),
                   false});
    // One kind may mix placeholders across its templates: Склад ИП $ takes the owner, Склад № %
    // takes a number, and Овощехранилище takes nothing.
    out.push_back({Ansi("Склад"),
                   AnsiList({"Склад ООО «Северторг»", "Склад ИП $", "Склад № %",
                             "Овощехранилище"}),
                   false});
    out.push_back({Ansi("Гараж"), AnsiList({"Гараж № %, ГСК «Мотор»", "Гараж № %, ГСК «Волга»"}),
                   false});
    out.push_back({Ansi("Дача"), AnsiList({"Дача $, СНТ «Рассвет»", "Дача $, СНТ «Берёзка»"}),
                   false});
    out.push_back({Ansi("Учреждение"),
                   AnsiList({"Детский сад № %", "Школа № %", "Аптека № %", "Поликлиника № %",
                             "Библиотека № %", "Почтовое отделение № %", "Музыкальная школа № %"}),
                   false});
    out.push_back({Ansi("Общепит"),
                   AnsiList({"Кафе «Берёзка»", "Кафе «Уют»", "Столовая № %", "Пиццерия «Марко»",
                             "Кафе «Волжанка»", "Бар «Пристань»"}),
                   false});
    out.push_back({Ansi("Сервис"),
                   AnsiList({"Автосервис «Колесо»", "Парикмахерская «Локон»", "Ателье «Стиль»",
                             "Ремонт обуви", "Шиномонтаж", "Химчистка «Снежинка»"}),
                   false});
    return out;
  }();
  return kKinds;
}

const std::vector<ZoneTemplate>& ZoneTemplates() {
  static const std::vector<ZoneTemplate> kZones = [] {
    struct Source {
      std::string_view description, equipment;
    };
    static constexpr Source kSource[] = {
        {"Входная дверь", "Извещатель магнитоконтактный"},
        {"Окно кухни", "Извещатель разбития стекла"},
        {"Окна комнаты", "Извещатель разбития стекла"},
        {"Объём коридора", "Извещатель ИК объёмный"},
        {"Объём торгового зала", "Извещатель ИК объёмный"},
        {"Тревожная кнопка", "Кнопка тревожная"},
        {"Пожарная зона", "Извещатель дымовой"},
        {"Дверь запасного выхода", "Извещатель магнитоконтактный"},
        {"Ворота", "Извещатель магнитоконтактный"},
        {"Окна склада", "Извещатель совмещённый"},
        {"Подсобное помещение", "Извещатель ИК объёмный"},
        {"Балконная дверь", "Извещатель магнитоконтактный"},
        {"Кабинет директора", "Извещатель совмещённый"},
        {"Сейф", "Извещатель вибрационный"},
        {"Касса", "Кнопка тревожная"},
        {"Ручной пожарный", "Извещатель ручной пожарный"},
    };
    std::vector<ZoneTemplate> out;
    // Every source pair becomes a template of kind 0, a wired zone. No entry here is a radio zone
    // (kind 3). Equipment texts repeat, so one device type serves several zone descriptions.
    for (const Source& s : kSource) out.push_back({Ansi(s.description), Ansi(s.equipment), 0});
    return out;
  }();
  return kZones;
}

const std::vector<ZoneTemplate>& ServiceRows() {
  // The device's own rows: three device rows of kind 1 and one channel row of kind 2, each text
  // converted where it is written.
  static const std::vector<ZoneTemplate> kRows = {
      {Ansi("Корпус прибора"), Ansi("Датчик вскрытия"), 1},
      {Ansi("Питание 220 В"), Ansi("Блок питания"), 1},
      {Ansi("Аккумулятор"), Ansi("АКБ 12 В 7 Ач"), 1},
      {Ansi("Канал связи GSM"), Ansi("Модуль GSM"), 2},
  };
  return kRows;
}

const std::vector<std::string>& ObjectNotes() {
  // Three of the eleven entries are empty, so an object may get no note. A uniform pick would give
  // an empty note 3 times in 11.
  static const std::vector<std::string> kNotes = AnsiList({
      "", "", "", "Ключи у соседки из кв. 12", "Во дворе собака", "Вход со двора",
      "Код домофона 45К", "Ответственный на месте с 9:00 до 18:00",
      "При тревоге звонить хозяину на сотовый", "Шлагбаум, пульт у охраны",
      "Объект на втором этаже, вход через магазин",
  });
  return kNotes;
}

const std::vector<std::string>& MaintenanceRemarks() {
  // Free-text remarks with no placeholders; the first entry states that there are no remarks.
  static const std::vector<std::string> kRemarks = AnsiList({
      "Замечаний нет", "Заменён аккумулятор", "Рекомендована замена датчика в коридоре",
      "Прочищены датчики, проверены шлейфы", "Перенастроен канал связи",
      "Требуется ремонт входной двери",
  });
  return kRemarks;
}

const std::vector<std::string>& RequestTexts() {
  // Request texts and request results are separate lists with no pairing between them, so nothing
  // here ties a result to a particular request.
  static const std::vector<std::string> kTexts = AnsiList({
      "Не берётся под охрану", "Ложные срабатывания датчика в коридоре",
      "Нет связи с прибором более суток", "Не проходит тест",
      "Замена аккумулятора", "Перенос датчика в соседнее помещение",
      "Подключить дополнительную зону (окна склада)", "Сработка пожарного датчика без причины",
      "Клиент просит проверить тревожную кнопку", "Писк прибора при снятии с охраны",
  });
  return kTexts;
}

const std::vector<std::string>& RequestResults() {
  static const std::vector<std::string> kResults = AnsiList({
      "Заменён датчик, проверено", "Заменён аккумулятор", "Перенастроен прибор",
      "Неисправность не подтвердилась", "Восстановлен шлейф",
  });
  return kResults;
}

const std::vector<std::string>& TaskTexts() {
  // Task texts name a whole job, while TaskParts lists steps. The two lists are independent, with
  // no mapping from a task to its parts.
  static const std::vector<std::string> kTexts = AnsiList({
      "Плановое техническое обслуживание", "Монтаж охранной сигнализации",
      "Модернизация прибора", "Демонтаж оборудования", "Обследование объекта",
  });
  return kTexts;
}

const std::vector<std::string>& TaskParts() {
  static const std::vector<std::string> kParts = AnsiList({
      "Проверка шлейфов", "Замена аккумулятора", "Проверка канала связи",
      "Установка датчиков", "Прокладка кабеля", "Настройка прибора", "Инструктаж клиента",
  });
  return kParts;
}

const std::vector<std::string>& AssignmentTexts() {
  // Instructions for an assignment and, in AssignmentResults, its possible outcomes; like
  // requests, the two are unpaired.
  static const std::vector<std::string> kTexts = AnsiList({
      "Выполнить до конца недели", "Согласовать время с клиентом по телефону",
      "Взять со склада два датчика ИК", "Работу выполнить вдвоём",
      "Клиент будет на объекте после 14:00",
  });
  return kTexts;
}

const std::vector<std::string>& AssignmentResults() {
  static const std::vector<std::string> kResults = AnsiList({
      "Выполнено", "Выполнено частично, нужен второй выезд", "Клиент перенёс на завтра",
  });
  return kResults;
}

const std::vector<std::string>& Dispatchers() {
  // Dispatcher names already in surname-and-initials form; they are written out here, not built
  // from Surnames.
  static const std::vector<std::string> kDispatchers =
      AnsiList({"Орлова Г.М.", "Белов К.С.", "Гусева Т.А."});
  return kDispatchers;
}

const std::vector<EventClassTemplate>& EventClasses() {
  // Device codes: 1 alarm, 2 fire, 3 attack, 4 armed, 5 disarmed, 6 fault,
  // 7 restore, 8 no connection, 9 service, 10 information.
  constexpr uint32_t kWhite = 0x00FFFFFF, kBlack = 0x00000000, kRed = 0x000000FF,
                     kDarkRed = 0x00000080, kGreen = 0x00C0FFC0, kBlue = 0x00FFE0C0,
                     kYellow = 0x0000FFFF, kOrange = 0x000080FF, kPurple = 0x00800080,
                     kGrey = 0x00C0C0C0, kNavy = 0x00800000;
  // The lambda captures by reference to reach the colour constants. With the 0x00BBGGRR layout,
  // kOrange 0x000080FF has red FF, green 80 and blue 00, and kBlue 0x00FFE0C0 has red C0, green E0
  // and blue FF, a pale blue.
  static const std::vector<EventClassTemplate> kClasses = [&] {
    struct Source {
      int32_t code;
      std::string_view name;
      int32_t device_code;
      uint32_t text, back;
      uint8_t priority;
    };
    // Class codes run 1 to 29, then 100 and 1000, so a code is not an index into the list. Device
    // codes repeat: classes 3, 4 and 19 all give device code 3, so a device code does not identify
    // a single class.
    const Source source[] = {
        {1, "Тревога", 1, kWhite, kRed, 1},
        {2, "Пожар", 2, kWhite, kDarkRed, 1},
        {3, "Тревожная кнопка", 3, kWhite, kRed, 1},
        {4, "Нападение", 3, kWhite, kRed, 1},
        {5, "Взятие под охрану", 4, kBlack, kGreen, 5},
        {6, "Снятие с охраны", 5, kBlack, kBlue, 5},
        {7, "Отказ от взятия", 6, kBlack, kYellow, 3},
        {8, "Неисправность", 6, kBlack, kYellow, 3},
        {9, "Восстановление", 7, kBlack, kWhite, 4},
        {10, "Нет связи с прибором", 8, kWhite, kPurple, 2},
        {11, "Восстановление связи", 7, kBlack, kWhite, 4},
        {12, "Вскрытие корпуса", 6, kBlack, kOrange, 2},
        {13, "Авария питания 220 В", 6, kBlack, kYellow, 3},
        {14, "Восстановление питания 220 В", 7, kBlack, kWhite, 4},
        {15, "Разряд аккумулятора", 6, kBlack, kYellow, 3},
        {16, "Тест", 9, kBlack, kGrey, 6},
        {17, "Пропуск теста", 8, kWhite, kPurple, 2},
        {18, "Обход зоны", 10, kBlack, kGrey, 6},
        {19, "Снятие под принуждением", 3, kWhite, kRed, 1},
        {20, "Прибытие группы", 10, kWhite, kNavy, 5},
        {21, "Ложная тревога", 10, kBlack, kGrey, 5},
        {22, "Начало обслуживания", 9, kWhite, kNavy, 6},
        {23, "Окончание обслуживания", 9, kWhite, kNavy, 6},
        {24, "Начало инструктажа", 9, kWhite, kNavy, 6},
        {25, "Окончание инструктажа", 9, kWhite, kNavy, 6},
        {26, "Пожарная неисправность", 6, kBlack, kOrange, 2},
        {27, "Утечка газа", 2, kWhite, kDarkRed, 1},
        {28, "Протечка воды", 6, kBlack, kOrange, 2},
        {29, "Сообщение оператора", 10, kBlack, kWhite, 6},
        {100, "Низкий уровень радиосигнала", 6, kBlack, kYellow, 3},
        {1000, "Служебное сообщение", 10, kBlack, kGrey, 6},
    };
    std::vector<EventClassTemplate> out;
    for (const Source& s : source) {
      // Values fill EventClassTemplate in its declaration order, so text becomes text_colour and
      // back becomes back_colour. Only the name goes through Ansi.
      out.push_back({s.code, Ansi(s.name), s.device_code, s.text, s.back, s.priority});
    }
    return out;
  }();
  return kClasses;
}

}  // namespace gate
