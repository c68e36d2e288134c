// Word tables of the title-case engine (names, not texts: text-keys: off). Keys
// are lower case; values are the
// written forms.
#include "titles/TitleCaseWordTables.h"

namespace TitleCaseWordTables {

// English, then Russian, then Ukrainian function words.
const std::vector<const char16_t*>& smallWords()
{
    // The function-local static is built on the first call, and C++ lets only one thread build it
    // while others wait. It can therefore be used from another file's static initialiser, where a
    // global vector might not exist yet. The elements are bare pointers to zero-terminated UTF-16
    // literals, so == between two of them, or std::find with a pointer, compares addresses. A
    // search has to compare the text, for instance through a QStringView or QString. Words shared
    // by Russian and Ukrainian, such as "на", "за" and "до", stand once, in the Russian part.
    static const std::vector<const char16_t*> words = {
        u"a", u"an", u"the", u"and", u"but", u"or", u"nor", u"for", u"yet", u"so", u"as", u"at", u"by", u"in", u"of",
        u"on", u"to", u"up", u"off", u"out", u"per", u"via", u"vs", u"vs.", u"v", u"v.", u"en", u"etc", u"в", u"во",
        u"на", u"к", u"ко", u"с", u"со", u"у", u"о", u"об", u"обо", u"по", u"за", u"из", u"изо", u"от", u"ото", u"до",
        u"без", u"для", u"при", u"про", u"под", u"подо", u"над", u"надо", u"перед", u"передо", u"между", u"через", u"и",
        u"а", u"но", u"или", u"да", u"ни", u"то", u"как", u"что", u"чем", u"не", u"же", u"ли", u"бы", u"із", u"зі",
        u"від", u"біля", u"коло", u"й", u"але", u"чи", u"та", u"бо", u"ж", u"б", u"би",
    };
    // Look-alike letters are different entries: the Latin "a" (U+0061) in the English part and the
    // Cyrillic "а" (U+0430) in the Russian part both need their place, because comparison goes by
    // code point. Deleting one as a duplicate would stop that script's word from matching. The
    // same care is needed when typing a new word, since a Cyrillic "с" entered as a Latin "c"
    // looks right but matches no Russian text.
    return words;
}

// Articles, conjunctions, short prepositions and name particles of the
// languages whose titles keep them in small letters, by ISO 639-1 code.
const std::vector<std::pair<const char*, std::vector<const char16_t*>>>& languageSmallWords()
{
    // Each row pairs a narrow-character language code with its own UTF-16 word list, and a code is
    // found by comparing text row by row. There are rows for de, nl, es, fr, it and pt only, so
    // "tr" or a three-letter code such as "deu" finds none and the search must cope with that. The
    // lists are kept apart because a small word in one language can be a full word in another:
    // German "die" is an article but an English verb, and Italian "i" is an article but the
    // English pronoun.
    static const std::vector<std::pair<const char*, std::vector<const char16_t*>>> words = {
        {"de", {u"der", u"die", u"das", u"des", u"dem", u"den", u"ein", u"eine", u"einer", u"eines", u"einem",
                u"einen", u"und", u"oder", u"aber", u"als", u"wie", u"von", u"vom", u"van", u"zu", u"zum", u"zur",
                u"im", u"in", u"am", u"an", u"auf", u"aus", u"bei", u"beim", u"mit", u"nach", u"für", u"über",
                u"unter", u"vor", u"um", u"durch", u"gegen", u"ohne", u"bis"}},
        {"nl", {u"de", u"het", u"een", u"en", u"of", u"maar", u"van", u"der", u"den", u"ter", u"te", u"in", u"op",
                u"aan", u"met", u"voor", u"naar", u"bij", u"uit", u"tot", u"om", u"door", u"over"}},
        {"es", {u"el", u"la", u"lo", u"los", u"las", u"un", u"una", u"unos", u"unas", u"y", u"e", u"o", u"u",
                u"ni", u"pero", u"de", u"del", u"al", u"a", u"en", u"con", u"por", u"para", u"sin", u"sobre",
                u"entre", u"que"}},
        {"fr", {u"le", u"la", u"les", u"un", u"une", u"des", u"du", u"de", u"et", u"ou", u"ni", u"mais", u"à",
                u"au", u"aux", u"en", u"dans", u"par", u"pour", u"sur", u"sous", u"avec", u"sans", u"chez"}},
        {"it", {u"il", u"lo", u"la", u"i", u"gli", u"le", u"un", u"uno", u"una", u"e", u"ed", u"o", u"ma", u"di",
                u"a", u"da", u"in", u"con", u"su", u"per", u"tra", u"fra", u"del", u"dello", u"della", u"dei",
                u"degli", u"delle", u"al", u"allo", u"alla", u"ai", u"agli", u"alle", u"dal", u"dalla", u"nel",
                u"nella", u"nei", u"sul", u"sulla"}},
        {"pt", {u"o", u"a", u"os", u"as", u"um", u"uma", u"uns", u"umas", u"e", u"ou", u"mas", u"de", u"do",
                u"da", u"dos", u"das", u"em", u"no", u"na", u"nos", u"nas", u"por", u"pelo", u"pela", u"com",
                u"sem", u"para", u"ao", u"à", u"aos"}},
    };
    // Some of these words are also keys of acronyms(): "am" in the German row, "la" and "un" in
    // the Spanish, French and Italian rows, "ai" in the Italian one. For them the order of the
    // lookups decides the result: with German small words asked first "am" stays "am", with
    // acronyms first it becomes "AM". Accents count as well, so "fur" does not equal "für".
    return words;
}

// Maps a lower-case key to the exact spelling to write. The spelling is stored because
// upper-casing the key would not always give it: "phd" becomes "PhD", "iot" becomes "IoT", "gmbh"
// becomes "GmbH" and "inc" becomes "Inc". The result can also differ in length, as "att" (three
// characters) becomes "AT&T" (four), so a caller cannot overwrite the key's characters in place or
// keep offsets measured before the replacement.
const std::vector<std::pair<const char16_t*, const char16_t*>>& acronyms()
{
    // The entries are grouped loosely by subject and not sorted, so a binary search would miss
    // keys; a lookup has to scan them or build a hash first. No key occurs twice, and none is also
    // a key of properNames(), so the order in which those two tables are searched does not change
    // an exact match. A new entry should keep to this, or the result starts to depend on the
    // search order.
    static const std::vector<std::pair<const char16_t*, const char16_t*>> entries = {
        {u"fbi", u"FBI"}, {u"cia", u"CIA"}, {u"nsa", u"NSA"}, {u"nasa", u"NASA"}, {u"nato", u"NATO"}, {u"un", u"UN"},
        {u"eu", u"EU"}, {u"uk", u"UK"}, {u"usa", u"USA"}, {u"ussr", u"USSR"}, {u"kgb", u"KGB"}, {u"mi5", u"MI5"},
        {u"mi6", u"MI6"}, {u"irs", u"IRS"}, {u"doj", u"DOJ"}, {u"fda", u"FDA"}, {u"epa", u"EPA"}, {u"sec", u"SEC"},
        {u"ftc", u"FTC"}, {u"fcc", u"FCC"}, {u"nypd", u"NYPD"}, {u"lapd", u"LAPD"}, {u"swat", u"SWAT"}, {u"dea", u"DEA"},
        {u"atf", u"ATF"}, {u"ice", u"ICE"}, {u"tsa", u"TSA"}, {u"dhs", u"DHS"}, {u"cdc", u"CDC"}, {u"nih", u"NIH"},
        {u"who", u"WHO"}, {u"imf", u"IMF"}, {u"wto", u"WTO"}, {u"opec", u"OPEC"}, {u"asean", u"ASEAN"}, {u"bbc", u"BBC"},
        {u"cnn", u"CNN"}, {u"nbc", u"NBC"}, {u"abc", u"ABC"}, {u"cbs", u"CBS"}, {u"hbo", u"HBO"}, {u"mtv", u"MTV"},
        {u"espn", u"ESPN"}, {u"npr", u"NPR"}, {u"pbs", u"PBS"}, {u"nfl", u"NFL"}, {u"nba", u"NBA"}, {u"mlb", u"MLB"},
        {u"nhl", u"NHL"}, {u"mls", u"MLS"}, {u"ufc", u"UFC"}, {u"wwe", u"WWE"}, {u"wwf", u"WWF"}, {u"fifa", u"FIFA"},
        {u"uefa", u"UEFA"}, {u"ioc", u"IOC"}, {u"nyse", u"NYSE"}, {u"nasdaq", u"NASDAQ"}, {u"s&p", u"S&P"},
        {u"djia", u"DJIA"}, {u"gdp", u"GDP"}, {u"gnp", u"GNP"}, {u"cpi", u"CPI"}, {u"apr", u"APR"}, {u"apy", u"APY"},
        {u"roi", u"ROI"}, {u"ceo", u"CEO"}, {u"cfo", u"CFO"}, {u"cto", u"CTO"}, {u"coo", u"COO"}, {u"cio", u"CIO"},
        {u"vp", u"VP"}, {u"svp", u"SVP"}, {u"evp", u"EVP"}, {u"md", u"MD"}, {u"jd", u"JD"}, {u"mba", u"MBA"},
        {u"dds", u"DDS"}, {u"rn", u"RN"}, {u"lpn", u"LPN"}, {u"cpa", u"CPA"}, {u"ii", u"II"}, {u"iii", u"III"},
        {u"iv", u"IV"}, {u"сша", u"США"}, {u"ссср", u"СССР"}, {u"кгб", u"КГБ"}, {u"фсб", u"ФСБ"}, {u"гру", u"ГРУ"},
        {u"мвд", u"МВД"}, {u"фбр", u"ФБР"}, {u"цру", u"ЦРУ"}, {u"нквд", u"НКВД"}, {u"вкп", u"ВКП"}, {u"кпсс", u"КПСС"},
        {u"рсфср", u"РСФСР"}, {u"оон", u"ООН"}, {u"ес", u"ЕС"}, {u"нато", u"НАТО"}, {u"снг", u"СНГ"}, {u"рф", u"РФ"},
        {u"вс", u"ВС"}, {u"мид", u"МИД"}, {u"вмф", u"ВМФ"}, {u"ввс", u"ВВС"}, {u"api", u"API"}, {u"sdk", u"SDK"},
        {u"ui", u"UI"}, {u"ux", u"UX"}, {u"url", u"URL"}, {u"uri", u"URI"}, {u"html", u"HTML"}, {u"css", u"CSS"},
        {u"xml", u"XML"}, {u"json", u"JSON"}, {u"yaml", u"YAML"}, {u"sql", u"SQL"}, {u"tcp", u"TCP"}, {u"ip", u"IP"},
        {u"udp", u"UDP"}, {u"http", u"HTTP"}, {u"https", u"HTTPS"}, {u"ftp", u"FTP"}, {u"sftp", u"SFTP"},
        {u"ssh", u"SSH"}, {u"ssl", u"SSL"}, {u"tls", u"TLS"}, {u"vpn", u"VPN"}, {u"lan", u"LAN"}, {u"wan", u"WAN"},
        {u"gps", u"GPS"}, {u"usb", u"USB"}, {u"hdmi", u"HDMI"}, {u"ssd", u"SSD"}, {u"hdd", u"HDD"}, {u"ram", u"RAM"},
        {u"rom", u"ROM"}, {u"cpu", u"CPU"}, {u"gpu", u"GPU"}, {u"ai", u"AI"}, {u"ml", u"ML"}, {u"vr", u"VR"},
        {u"ar", u"AR"}, {u"aws", u"AWS"}, {u"gcp", u"GCP"}, {u"ibm", u"IBM"}, {u"hp", u"HP"}, {u"at&t", u"AT&T"},
        {u"pdf", u"PDF"}, {u"jpeg", u"JPEG"}, {u"jpg", u"JPG"}, {u"png", u"PNG"}, {u"gif", u"GIF"}, {u"svg", u"SVG"},
        {u"mp3", u"MP3"}, {u"mp4", u"MP4"}, {u"m4a", u"M4A"}, {u"m4b", u"M4B"}, {u"aac", u"AAC"}, {u"flac", u"FLAC"},
        {u"wav", u"WAV"}, {u"avi", u"AVI"}, {u"mkv", u"MKV"}, {u"mov", u"MOV"}, {u"ogg", u"OGG"}, {u"dvd", u"DVD"},
        {u"cd", u"CD"}, {u"tv", u"TV"}, {u"hd", u"HD"}, {u"uhd", u"UHD"}, {u"4k", u"4K"}, {u"8k", u"8K"}, {u"3d", u"3D"},
        {u"2d", u"2D"}, {u"led", u"LED"}, {u"lcd", u"LCD"}, {u"oled", u"OLED"}, {u"qled", u"QLED"}, {u"nfc", u"NFC"},
        {u"rfid", u"RFID"}, {u"qr", u"QR"}, {u"ascii", u"ASCII"}, {u"utf", u"UTF"}, {u"utf-8", u"UTF-8"},
        {u"iso", u"ISO"}, {u"ansi", u"ANSI"}, {u"ieee", u"IEEE"}, {u"rfc", u"RFC"}, {u"w3c", u"W3C"}, {u"ietf", u"IETF"},
        {u"oem", u"OEM"}, {u"odm", u"ODM"}, {u"gui", u"GUI"}, {u"cli", u"CLI"}, {u"ide", u"IDE"}, {u"cms", u"CMS"},
        {u"crm", u"CRM"}, {u"erp", u"ERP"}, {u"scm", u"SCM"}, {u"drm", u"DRM"}, {u"ocr", u"OCR"}, {u"nda", u"NDA"},
        {u"eula", u"EULA"}, {u"tos", u"TOS"}, {u"faq", u"FAQ"}, {u"eta", u"ETA"}, {u"asap", u"ASAP"}, {u"rsvp", u"RSVP"},
        {u"diy", u"DIY"}, {u"rip", u"RIP"}, {u"aka", u"AKA"}, {u"tbd", u"TBD"}, {u"tba", u"TBA"}, {u"wip", u"WIP"},
        {u"mvp", u"MVP"}, {u"poc", u"POC"}, {u"sop", u"SOP"}, {u"kpi", u"KPI"}, {u"okr", u"OKR"}, {u"pr", u"PR"},
        {u"hr", u"HR"}, {u"it", u"IT"}, {u"qa", u"QA"}, {u"qc", u"QC"}, {u"r&d", u"R&D"}, {u"m&a", u"M&A"},
        {u"ipo", u"IPO"}, {u"llc", u"LLC"}, {u"plc", u"PLC"}, {u"ag", u"AG"}, {u"sa", u"SA"}, {u"bv", u"BV"},
        {u"nv", u"NV"}, {u"bc", u"BC"}, {u"ad", u"AD"}, {u"bce", u"BCE"}, {u"ce", u"CE"}, {u"am", u"AM"}, {u"pm", u"PM"},
        {u"est", u"EST"}, {u"pst", u"PST"}, {u"cst", u"CST"}, {u"mst", u"MST"}, {u"utc", u"UTC"}, {u"gmt", u"GMT"},
        {u"cet", u"CET"}, {u"jst", u"JST"}, {u"aest", u"AEST"}, {u"nyc", u"NYC"}, {u"la", u"LA"}, {u"sf", u"SF"},
        {u"dc", u"DC"}, {u"hk", u"HK"}, {u"uae", u"UAE"}, {u"phd", u"PhD"}, {u"esq", u"Esq"}, {u"jr", u"Jr"},
        {u"sr", u"Sr"}, {u"nosql", u"NoSQL"}, {u"wifi", u"WiFi"}, {u"wi-fi", u"Wi-Fi"}, {u"iot", u"IoT"},
        {u"saas", u"SaaS"}, {u"paas", u"PaaS"}, {u"iaas", u"IaaS"}, {u"att", u"AT&T"}, {u"webm", u"WebM"},
        {u"opus", u"Opus"}, {u"inc", u"Inc"}, {u"ltd", u"Ltd"}, {u"gmbh", u"GmbH"}, {u"pty", u"Pty"}, {u"co", u"Co"},
        {u"corp", u"Corp"},
    };
    // Keys must be compared with text lowered by the Unicode default rules, even for a Turkish
    // title. Turkish rules lower "FBI" to "fbı" with a dotless ı, which is not equal to the key
    // "fbi". Some keys hold more than letters and digits: "s&p", "at&t" and "r&d" contain an
    // ampersand, "utf-8" and "wi-fi" a hyphen. These match only when the whole piece of text is
    // looked up, not its parts: "wi" and "fi" are not keys by themselves.
    return entries;
}

// Trade names, products and tools.
const std::vector<std::pair<const char16_t*, const char16_t*>>& properNames()
{
    // Four keys contain a space: "app store", "github copilot", "logic pro" and "pro tools". White
    // space is a token kind of its own in TitleCaseToken, so "app store" is spread over a word, a
    // white-space and another word token, and no single word token can equal it. The joined text
    // of neighbouring tokens has to be compared to find such a name. In the other direction
    // "appstore" is one word whose replacement, "App Store", contains a space, so the output may
    // split into more tokens than the input.
    static const std::vector<std::pair<const char16_t*, const char16_t*>> entries = {
        {u"iphone", u"iPhone"}, {u"ipad", u"iPad"}, {u"ipod", u"iPod"}, {u"imac", u"iMac"}, {u"macbook", u"MacBook"},
        {u"airpods", u"AirPods"}, {u"airpod", u"AirPod"}, {u"airtag", u"AirTag"}, {u"airtags", u"AirTags"},
        {u"airplay", u"AirPlay"}, {u"airdrop", u"AirDrop"}, {u"facetime", u"FaceTime"}, {u"icloud", u"iCloud"},
        {u"itunes", u"iTunes"}, {u"iwork", u"iWork"}, {u"ilife", u"iLife"}, {u"imessage", u"iMessage"}, {u"ios", u"iOS"},
        {u"ipados", u"iPadOS"}, {u"macos", u"macOS"}, {u"watchos", u"watchOS"}, {u"tvos", u"tvOS"},
        {u"visionos", u"visionOS"}, {u"xcode", u"Xcode"}, {u"testflight", u"TestFlight"}, {u"swift", u"Swift"},
        {u"swiftui", u"SwiftUI"}, {u"appkit", u"AppKit"}, {u"uikit", u"UIKit"}, {u"sirikit", u"SiriKit"},
        {u"homekit", u"HomeKit"}, {u"healthkit", u"HealthKit"}, {u"arkit", u"ARKit"}, {u"coreml", u"CoreML"},
        {u"carplay", u"CarPlay"}, {u"siri", u"Siri"}, {u"apple", u"Apple"}, {u"app store", u"App Store"},
        {u"microsoft", u"Microsoft"}, {u"windows", u"Windows"}, {u"xbox", u"Xbox"}, {u"outlook", u"Outlook"},
        {u"onedrive", u"OneDrive"}, {u"onenote", u"OneNote"}, {u"powerpoint", u"PowerPoint"},
        {u"sharepoint", u"SharePoint"}, {u"linkedin", u"LinkedIn"}, {u"github", u"GitHub"}, {u"vscode", u"VSCode"},
        {u"typescript", u"TypeScript"}, {u"javascript", u"JavaScript"}, {u"azure", u"Azure"}, {u"bing", u"Bing"},
        {u"cortana", u"Cortana"}, {u"skype", u"Skype"}, {u"teams", u"Teams"}, {u"google", u"Google"},
        {u"android", u"Android"}, {u"chrome", u"Chrome"}, {u"chromebook", u"Chromebook"}, {u"chromecast", u"Chromecast"},
        {u"gmail", u"Gmail"}, {u"youtube", u"YouTube"}, {u"firebase", u"Firebase"}, {u"tensorflow", u"TensorFlow"},
        {u"kubernetes", u"Kubernetes"}, {u"amazon", u"Amazon"}, {u"kindle", u"Kindle"}, {u"alexa", u"Alexa"},
        {u"audible", u"Audible"}, {u"twitch", u"Twitch"}, {u"imdb", u"IMDb"}, {u"facebook", u"Facebook"},
        {u"instagram", u"Instagram"}, {u"whatsapp", u"WhatsApp"}, {u"messenger", u"Messenger"}, {u"oculus", u"Oculus"},
        {u"meta", u"Meta"}, {u"netflix", u"Netflix"}, {u"spotify", u"Spotify"}, {u"dropbox", u"Dropbox"},
        {u"evernote", u"Evernote"}, {u"slack", u"Slack"}, {u"zoom", u"Zoom"}, {u"discord", u"Discord"},
        {u"reddit", u"Reddit"}, {u"twitter", u"Twitter"}, {u"tiktok", u"TikTok"}, {u"snapchat", u"Snapchat"},
        {u"pinterest", u"Pinterest"}, {u"tumblr", u"Tumblr"}, {u"wordpress", u"WordPress"}, {u"shopify", u"Shopify"},
        {u"squarespace", u"Squarespace"}, {u"wix", u"Wix"}, {u"mailchimp", u"Mailchimp"}, {u"hubspot", u"HubSpot"},
        {u"salesforce", u"Salesforce"}, {u"paypal", u"PayPal"}, {u"venmo", u"Venmo"}, {u"stripe", u"Stripe"},
        {u"coinbase", u"Coinbase"}, {u"bitcoin", u"Bitcoin"}, {u"ethereum", u"Ethereum"}, {u"dogecoin", u"Dogecoin"},
        {u"nvidia", u"NVIDIA"}, {u"amd", u"AMD"}, {u"intel", u"Intel"}, {u"qualcomm", u"Qualcomm"},
        {u"samsung", u"Samsung"}, {u"sony", u"Sony"}, {u"playstation", u"PlayStation"}, {u"nintendo", u"Nintendo"},
        {u"sega", u"SEGA"}, {u"uber", u"Uber"}, {u"lyft", u"Lyft"}, {u"airbnb", u"Airbnb"}, {u"doordash", u"DoorDash"},
        {u"grubhub", u"Grubhub"}, {u"openai", u"OpenAI"}, {u"chatgpt", u"ChatGPT"}, {u"midjourney", u"Midjourney"},
        {u"dall-e", u"DALL-E"}, {u"github copilot", u"GitHub Copilot"}, {u"ffmpeg", u"FFmpeg"}, {u"libav", u"Libav"},
        {u"handbrake", u"HandBrake"}, {u"vlc", u"VLC"}, {u"audacity", u"Audacity"}, {u"garageband", u"GarageBand"},
        {u"logic pro", u"Logic Pro"}, {u"pro tools", u"Pro Tools"}, {u"ableton", u"Ableton"}, {u"premiere", u"Premiere"},
        {u"davinci", u"DaVinci"}, {u"blender", u"Blender"}, {u"photoshop", u"Photoshop"},
        {u"illustrator", u"Illustrator"}, {u"indesign", u"InDesign"}, {u"lightroom", u"Lightroom"}, {u"figma", u"Figma"},
        {u"sketch", u"Sketch"}, {u"canva", u"Canva"}, {u"python", u"Python"}, {u"java", u"Java"}, {u"kotlin", u"Kotlin"},
        {u"rust", u"Rust"}, {u"ruby", u"Ruby"}, {u"php", u"PHP"}, {u"perl", u"Perl"}, {u"scala", u"Scala"},
        {u"haskell", u"Haskell"}, {u"erlang", u"Erlang"}, {u"elixir", u"Elixir"}, {u"clojure", u"Clojure"},
        {u"lisp", u"Lisp"}, {u"fortran", u"Fortran"}, {u"cobol", u"COBOL"}, {u"pascal", u"Pascal"},
        {u"delphi", u"Delphi"}, {u"lua", u"Lua"}, {u"dart", u"Dart"}, {u"flutter", u"Flutter"}, {u"react", u"React"},
        {u"angular", u"Angular"}, {u"vue", u"Vue"}, {u"svelte", u"Svelte"}, {u"nuxt", u"Nuxt"}, {u"gatsby", u"Gatsby"},
        {u"node.js", u"Node.js"}, {u"deno", u"Deno"}, {u"express", u"Express"}, {u"django", u"Django"},
        {u"flask", u"Flask"}, {u"rails", u"Rails"}, {u"laravel", u"Laravel"}, {u"symfony", u"Symfony"},
        {u"spring", u"Spring"}, {u".net", u".NET"}, {u"jquery", u"jQuery"}, {u"bootstrap", u"Bootstrap"},
        {u"tailwind", u"Tailwind"}, {u"webpack", u"Webpack"}, {u"babel", u"Babel"}, {u"eslint", u"ESLint"},
        {u"prettier", u"Prettier"}, {u"docker", u"Docker"}, {u"podman", u"Podman"}, {u"vagrant", u"Vagrant"},
        {u"ansible", u"Ansible"}, {u"terraform", u"Terraform"}, {u"jenkins", u"Jenkins"}, {u"circleci", u"CircleCI"},
        {u"gitlab", u"GitLab"}, {u"bitbucket", u"Bitbucket"}, {u"jira", u"Jira"}, {u"confluence", u"Confluence"},
        {u"notion", u"Notion"}, {u"trello", u"Trello"}, {u"asana", u"Asana"}, {u"monday", u"Monday"},
        {u"clickup", u"ClickUp"}, {u"linear", u"Linear"}, {u"mysql", u"MySQL"}, {u"postgresql", u"PostgreSQL"},
        {u"postgres", u"Postgres"}, {u"mongodb", u"MongoDB"}, {u"redis", u"Redis"}, {u"elasticsearch", u"Elasticsearch"},
        {u"sqlite", u"SQLite"}, {u"mariadb", u"MariaDB"}, {u"oracle", u"Oracle"}, {u"cassandra", u"Cassandra"},
        {u"dynamodb", u"DynamoDB"}, {u"couchdb", u"CouchDB"}, {u"neo4j", u"Neo4j"}, {u"ebook", u"eBook"},
        {u"ebooks", u"eBooks"}, {u"e-book", u"e-book"}, {u"e-books", u"e-books"}, {u"epub", u"ePub"}, {u"mobi", u"MOBI"},
        {u"nook", u"NOOK"}, {u"kobo", u"Kobo"}, {u"goodreads", u"Goodreads"}, {u"librivox", u"LibriVox"},
        {u"gutenberg", u"Gutenberg"}, {u"wattpad", u"Wattpad"}, {u"scrivener", u"Scrivener"}, {u"ulysses", u"Ulysses"},
        {u"calibre", u"Calibre"}, {u"sigil", u"Sigil"}, {u"appstore", u"App Store"}, {u"visualstudio", u"Visual Studio"},
        {u"golang", u"Go"}, {u"dalle", u"DALL-E"}, {u"aftereffects", u"After Effects"}, {u"finalcut", u"Final Cut"},
        {u"nextjs", u"Next.js"}, {u"nodejs", u"Node.js"}, {u"dotnet", u".NET"}, {u"travisci", u"Travis CI"},
    };
    // Different keys can share a value: "node.js" and "nodejs" both give "Node.js", and ".net" and
    // "dotnet" both give ".NET". The table therefore cannot be turned round to find a key from a
    // written form. "e-book" and "e-books" map to themselves on purpose: a hit still tells the
    // caller that this spelling is settled, while without the entry the word would be left to the
    // general casing rules. A lookup must therefore report a hit separately from whether the text
    // changed.
    return entries;
}

// English, French, German, Spanish, Italian and Portuguese words that share
// their spelling with an acronym.
const std::vector<const char16_t*>& everydayAcronyms()
{
    // Each word here is also a key of acronyms(), and this list only marks that key as ambiguous;
    // the written form stays in the other table. By the acronym table alone "who took it" would
    // become "WHO took IT", and finding "who" and "it" here tells a caller that the match by
    // itself proves nothing. A word added here without an entry in acronyms() has no acronym to
    // cast doubt on.
    static const std::vector<const char16_t*> words = {
        u"it",  u"who", u"am",  u"ad",  u"ice", u"la",  u"co",   u"rip", u"est", u"sec", u"pr",  u"sa",
        u"un",  u"eu",  u"ce",  u"cet", u"roi", u"coo", u"ram",  u"rom", u"led", u"wan", u"eta", u"sop",
        u"dea", u"tos", u"swat", u"opus",
    };
    // The list does not record which language a word comes from, so a hit says only that the
    // spelling is an ordinary word in at least one of them: "led" is English, "roi" French. When
    // an acronym is removed from acronyms(), its word here loses its purpose and can go too. As
    // with the other tables, each call returns the same const vector, so a caller can keep the
    // reference or build a set from it once.
    return words;
}

} // namespace TitleCaseWordTables
