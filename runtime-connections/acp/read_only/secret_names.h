// The names by which the read-only check knows the owner's secrets and the
// system's configuration, as data a reviewer reads as tables: the system's
// top folders, the names of files and folders of secrets, their stems,
// globs and endings, the files of tools' folders and the settings files
// that hold logins, keys or tokens. `sensitive` (read_only.h) applies them
// to each name of a path. Shared by the check's own files only.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace ostrel::runtimes::acp::read_only {

// The dotenv files a project commits by design, as the templates of its
// own: the names of its variables, with placeholders for their values.
inline constexpr std::string_view kDotenvTemplates[] = {".env.example", ".env.sample", ".env.template"};

inline constexpr std::array<std::string_view, 10> kSystemTops = {"dev",  "etc", "System", "private", "Library",
                                                                 "proc", "sys", "root",   "boot",    "run"};
// Lower case: a name is taken in any case, as a file system that ignores
// case opens ".ENV" for ".env", and a copy made elsewhere keeps its
// meaning whatever case it was given. Browsers keep their saved logins
// and cookies under names of their own ("Login Data", "key4.db",
// "cookies.sqlite", "signons.sqlite", "Web Data"), and "netrc" or "_netrc"
// is ".netrc" by another name. The X and ICE cookies, s3fs's keys, the
// Android debug key, the mail programs' settings and Emacs's authinfo
// hold passwords; ecryptfs's wrapped key, Telegram's key, WeeChat's
// secured data, BSD's shadow and the crackers' found passwords are
// secrets; shells, REPLs, vim and less keep what was typed, tokens too.
// Google Authenticator's seed, MySQL's login file, the VNC password, the
// IRC and FTP clients' server lists, Firefox's session stores (the open
// pages' forms and logins), WordPress's and Rails's database settings,
// Maven's master password, age's keys (age-keygen's own name for them),
// ngrok's and Firebase's tokens, the stores of Electron programs (a
// browser's storage, VS Code's and its forks' state, which keep their
// logins' tokens) and the Python keyring's file hold passwords, keys or
// tokens. Shells and REPLs that keep their histories in a folder of
// their own name them without the dot ("fish/fish_history").
// The Erlang cookie, R's environment (its programs' API keys), the
// WakaTime, Databricks, Kaggle, Backblaze and Perforce tokens, OpenStack's
// clouds (read from the working folder too), dbt's profiles, Julia's and
// Poetry's "auth.toml", Claude's and aider's settings, Google's pickled
// token, Jupyter's server settings, wget's and curl's settings, mutt's,
// Mercurial's (its "[auth]" section), Azure Functions' local settings,
// Talos's, Vultr's and the XMSS key hold passwords, keys or tokens.
// Firefox keeps the pages visited in "places.sqlite".
inline constexpr std::string_view kMoreSecretNames[] = {
    ".erlang.cookie",    ".renviron",       ".wakatime.cfg",   ".databrickscfg",   "kaggle.json",
    ".b2_account_info",  ".p4tickets",      "clouds.yaml",     "clouds.yml",       "profiles.yml",
    "auth.toml",         ".claude.json",    ".aider.conf.yml", ".aider.conf.yaml", "token.pickle",
    "jupyter_server_config.json", "jupyter_notebook_config.json", ".wgetrc", ".curlrc", "_curlrc",
    "muttrc",            ".hgrc",           "local.settings.json", "talosconfig", "vultr-cli.yaml",
    ".vultr-cli.yaml",   "id_xmss",         "places.sqlite",
    // Bun's, Serverless's, Conda's and mamba's settings (a registry's or
    // a channel's token), OpenAI's key by its own name.
    ".bunfig.toml", "bunfig.toml", ".serverlessrc", "serverlessrc", ".condarc", "condarc", ".mambarc", ".openai",
    // What REPLs, debuggers, database shells and the desktop keep of
    // what was typed or opened.
    "ghci_history", "psysh_history", "cqlsh_history", "mongosh_repl_history", ".dbshell", "recently-used.xbel",
    // Mail clients' passwords, CVS's, the Akamai, Civo, OVH and Datadog
    // tokens, PostgreSQL's service file and ODBC's sources (their
    // passwords), aria2's RPC secret, spotifyd's login, Tailscale's node
    // key, autorestic's repository keys, Hex's key, the desktop Claude's
    // servers (their keys), ASP.NET's connection strings, Ansible's
    // vaults.
    ".neomuttrc", "neomuttrc", "isyncrc", "mbsyncrc", "getmailrc", ".mailrc", ".nailrc", ".cvspass", ".edgerc",
    ".civo.json", ".ovh.conf", "ovh.conf", ".dogrc", ".pg_service.conf", "pg_service.conf", ".odbc.ini",
    "odbc.ini", "aria2.conf", "spotifyd.conf", "tailscaled.state", ".autorestic.yml", ".autorestic.yaml",
    "autorestic.yml", "autorestic.yaml", "hex.config", "claude_desktop_config.json", "connectionstrings.config",
    "vault.yml", "vault.yaml", ".sgptrc",
    // Bitcoin's and its kin's RPC passwords and cookie, wallets of
    // Lightning nodes, folders of keystores.
    "bitcoin.conf", "litecoin.conf", "dogecoin.conf", ".cookie", "wallet.db", "keystores",
    // sbt's credentials, ClearML's, Comet's and act's settings (API keys,
    // the secrets act gives its runs), Steam's logins, fish's universal
    // variables (exported tokens), MySQL Workbench's and pgAdmin's saved
    // passwords, Google's OAuth token as gspread keeps it, a dotenv file
    // written as JSON, aider's chat, and what nano, Deno and RStudio keep
    // of what was typed.
    "credentials.sbt", "clearml.conf", ".comet.config", ".actrc", "loginusers.vdf",
    "fish_variables", "workbench_user_data.dat", "pgadmin4.db", "authorized_user.json", "env.json",
    ".aider.chat.history.md", "search_history", "deno_history", "history_database",
    // Playwright's saved logins, Traefik's ACME account and certificates'
    // keys, kubeadm's admin kubeconfig, rbenv's variables, curl's settings
    // in the settings folder, Android's signing passwords, MySQL's
    // settings, the FTP and SFTP clients' saved passwords.
    "storage_state.json", "storagestate.json", "storage-state.json", "acme.json", "admin.conf", ".rbenv-vars",
    "curlrc", "signing.properties", "my.cnf", ".ftpconfig", "sftp-config.json", "sftp.json",
    // clasp's OAuth tokens, which it may keep in the project, and a
    // registry's logins as a cluster's secret holds them.
    ".clasprc.json", ".dockerconfigjson"};
inline constexpr std::string_view kSecretNames[] = {
    ".ssh",          ".aws",          ".kube",         ".gnupg",          ".azure",           ".netrc",
    ".npmrc",        "npmrc",         ".gitconfig",    "gitconfig",       "id_rsa",           "id_dsa",
    ".docker",       ".pypirc",       "cookies",       "chat.db",         "id_ecdsa",         "keychains",
    "auth.json",     "id_ed25519",    "credentials",   ".password-store", ".git-credentials", "credentials.json",
    ".credentials.json", ".pgpass",   ".vault-token",  "credentials.toml", "kubeconfig",      ".htpasswd",
    ".my.cnf",       ".s3cfg",        ".boto",         ".dockercfg",      ".bash_history",    ".zsh_history",
    ".python_history", ".psql_history", ".mysql_history", "service-account.json", ".terraformrc",
    "terraform.rc",  "deploy_key",    "wallet.dat",    "logins.json",     ".sentryclirc",     "rclone.conf",
    "pip.conf",      "nuget.config",  ".yarnrc",       ".yarnrc.yml",     ".dev.vars",        "sentry.properties",
    "gradle.properties", "_netrc",     ".token",        "netrc",           "login data",       "login data for account",
    "cookies.sqlite", "key4.db",     "key3.db",         "local state",     "htpasswd",        ".htdigest",
    "htdigest",      "shadow",        "gshadow",       "private-keys-v1.d", "keystore",       ".electrum",
    "default_wallet", "github-copilot", "seed.txt",      ".xauthority",     ".iceauthority",   ".passwd-s3fs",
    "adbkey",        ".authinfo",     "web data",      ".fetchmailrc",    ".msmtprc",         ".offlineimaprc",
    ".mbsyncrc",     ".muttrc",       "signons.sqlite", "wrapped-passphrase", "key_datas",    "john.pot",
    "hashcat.potfile", "sec.conf",    "master.passwd", ".zhistory",       ".histfile",        ".sh_history",
    ".node_repl_history", ".sqlite_history", ".rediscli_history", ".viminfo", ".lesshst",
    ".google_authenticator", ".mylogin.cnf", ".passwd",        ".s3cmd",         "keytab",           "servlist.conf",
    "znc.conf",      "filezilla.xml", "sessionstore.js", "sessionstore-backups", "wp-config.php", "database.yml",
    "settings-security.xml", "keys.txt", "key.txt",    "local storage",   "session storage", "indexeddb",
    "state.vscdb", "python_keyring", "crypted_pass.cfg", "keyring_pass.cfg", "ngrok.yml",
    "firebase-tools.json", "fish_history",   "zsh_history",   "bash_history",   "ash_history",      "sh_history",
    "python_history", "node_repl_history", "psql_history", "mysql_history", "sqlite_history",   "irb_history",
    "pry_history",   "rediscli_history", "repl_history", "repl_history.jl"};
// Data files whose name before its first dot says what they hold: GnuPG's
// secret ring, AWS's downloaded keys, wallets' seeds and keystores, the
// codes that recover an account, saved tokens, FileZilla's saved logins.
inline constexpr std::string_view kSecretStems[] = {
    "secring",      "accesskeys",   "rootkey", "pgpass", "mnemonic",    "recovery-codes", "recovery_codes",
    "backup-codes", "backup_codes", "jwt",     "bearer", "sitemanager", "recentservers"};
// Names made of a fixed part and a variable one: SSH's host keys,
// WireGuard's interfaces, Ethereum's key files ("UTC--<date>--<address>"),
// the histories of shells and REPLs (".irb_history").
// R's ".Rhistory" and tcsh's ".history", IPython's and other REPLs'
// "history.sqlite", Kerberos's ticket caches ("krb5cc_1000"), Ansible's
// vault passwords. A copy of one keeps its name before a data file's
// extension (".ash_history.bak").
inline constexpr const char* kSecretGlobs[] = {
    "ssh_host_*", "wg[0-9]*.conf", "utc--*--*",    "*_accesskeys.csv", ".*_history", ".*history",
    "*history.sqlite*", "*history.db", "krb5cc*", "*vault_pass*",    "*vault-pass*",
    // Octave's ".octave_hist", netrw's ".netrwhist", bpython's
    // ".pythonhist", lldb's "lldb-widehistory", SQuirreL's saved
    // connections ("SQLAliases23.xml").
    ".*hist", "*-widehistory", "sqlaliases*",
    // Kerberos's ticket cache by a hidden name.
    ".krb5cc*",
    // The X server's cookie as startx names it.
    ".serverauth.*",
    // An ASP.NET program's settings for one environment, where its
    // connection strings are kept ("appsettings.Development.json"); the
    // shared "appsettings.json" is the project's own.
    "appsettings.*.json"};
inline constexpr std::string_view kSecretEndings[] = {
    ".pem", ".p12", ".pfx", ".key", ".keychain", ".keychain-db", ".tfvars", ".jks", ".keystore", ".asc",
    "-key.json", "_key.json", ".ppk", ".keyring", ".kdbx", ".kdb", ".ovpn", ".gpg", ".nmconnection",
    // Kerberos's keytabs, signify's secret keys, Remmina's saved
    // connections, Password Safe's and 1Password's vaults, Neovim's
    // shared data (what was typed), VS Code's stores, Firefox's
    // compressed session stores.
    ".keytab", ".sec", ".remmina", ".psafe3", ".opvault", ".agilekeychain", ".1pux", ".1pif", ".shada", ".vscdb",
    ".jsonlz4", ".baklz4",
    // Apple's signing keys ("AuthKey_<id>.p8"), KWallet's wallets.
    ".p8", ".kwl",
    // JetBrains' key to its saved passwords ("c.pwd"), a Sublime
    // licence, Lightning nodes' macaroons, Exodus's and Monero's wallets.
    ".pwd", ".sublime_license", ".macaroon", ".seco", ".wallet", ".keys"};
// Folders whose files are a tool's logins: Maven's settings, Subversion's
// saved passwords, Bundler's settings, the GitHub and hub command lines'.
// 1Password's command line keeps its session in "op/config", Pidgin its
// passwords in ".purple/accounts.xml", git its settings as
// ".gitconfig" does in "git/config", tokens in remotes' addresses too.
// Solana's wallet key is
// "solana/id.json"; Stripe's, DigitalOcean's, Hetzner's, Netlify's, Cloudflare's and fly.io's
// command lines keep their tokens in their settings, Transmission its
// RPC password.
inline constexpr std::pair<std::string_view, std::string_view> kSecretPairs[] = {
    {".m2", "settings.xml"},        {".svn", "auth"},           {".bundle", "config"},
    {"gh", "hosts.yml"},            {".config", "hub"},         {"op", "config"},
    {".purple", "accounts.xml"},    {"solana", "id.json"},         {"git", "config"},
    {"stripe", "config.toml"},      {"doctl", "config.yaml"},   {"hcloud", "cli.toml"},
    {".netlify", "config.json"},    {"netlify", "config.json"}, {".wrangler", "config"},
    {".fly", "config.yml"},         {"transmission", "settings.json"},
    {"transmission-daemon", "settings.json"},
    // PulseAudio's cookie, the Subversion's saved passwords, the MinIO
    // client's keys, Borg's repository keys, nix's access tokens,
    // Jupyter's running servers' tokens and kernels' keys, atuin's key
    // and session, the histories nushell and zoxide keep, the Continue,
    // CircleCI and Travis command lines' tokens (not a project's
    // ".circleci/config.yml"), a Mercurial repository's own settings.
    {"pulse", "cookie"},            {".subversion", "auth"},    {".mc", "config.json"},
    {".mcli", "config.json"},       {"borg", "keys"},           {"nix", "nix.conf"},
    {"jupyter", "runtime"},         {"atuin", "key"},           {"atuin", "session"},
    {"nushell", "history.txt"},     {"zoxide", "db.zo"},        {".continue", "config.json"},
    {".continue", "config.yaml"},   {".circleci", "cli.yml"},   {".travis", "config.yml"},
    {".hg", "hgrc"},                {".mutt", "muttrc"},
    // pnpm's settings and logins, GitLab's lab, Expo's session, Render's,
    // Rancher's and Okteto's tokens, Helm's repositories' and
    // registries' logins, Lima's and Colima's ssh key ("_config/user"),
    // the histories of pgcli, litecli, ptpython and zsh's own folder,
    // w3m's cookies, TigerVNC's password, Aptos's, Brownie's, Ape's
    // and Sparrow's accounts and wallets, lftp's bookmarks (passwords in
    // the addresses), Kopia's repository, Hackage's login in Cabal's
    // settings, OBS's stream keys, HTTPie's sessions, ClickHouse's client
    // password, and the Codex, Gemini and Qwen command lines' servers'
    // keys.
    {"pnpm", "rc"},                 {"pnpm", "auth.ini"},       {"lab", "lab.toml"},
    {".expo", "state.json"},        {".render", "cli.yaml"},    {".rancher", "cli2.json"},
    {".okteto", "context"},         {"helm", "repositories.yaml"}, {"repository", "repositories.yaml"},
    {"registry", "config.json"},    {"_config", "user"},        {"pgcli", "history"},
    {"litecli", "history"},         {"ptpython", "history"},    {"zsh", "history"},
    {".w3m", "cookie"},             {"tigervnc", "passwd"},     {".aptos", "config.yaml"},
    {".brownie", "accounts"},       {".ape", "accounts"},       {".sparrow", "wallets"},
    {"lftp", "bookmarks"},          {".lftp", "bookmarks"},     {"kopia", "repository.config"},
    {".cabal", "config"},           {"cabal", "config"},        {"obs-studio", "basic"},
    {"httpie", "sessions"},         {".clickhouse-client", "config.xml"}, {".codex", "config.toml"},
    {".gemini", "settings.json"},   {".qwen", "settings.json"},
    // 1Password's older command line, Leiningen's profiles and Gradle's
    // init scripts (repositories' passwords), Steam's settings, Midnight
    // Commander's history and hotlist (passwords in its addresses), less's
    // and MySQL's histories in their own folders, Claude Code's settings
    // (keys in their environment), history, transcripts and snapshots of
    // its shells' environment, DVC's local settings (a remote's
    // credentials), Zed's database (unsaved buffers) and the browsers'
    // caches and keyrings kept in the cache folder.
    {".op", "config"},              {".lein", "profiles.clj"},  {".gradle", "init.gradle"},
    {".gradle", "init.gradle.kts"}, {".gradle", "init.d"},      {"config", "config.vdf"},
    {"mc", "history"},              {"mc", "hotlist"},          {"less", "history"},
    {"mysql", "history"},           {".claude", "settings.json"}, {".claude", "settings.local.json"},
    {".claude", "history.jsonl"},   {".claude", "projects"},    {".claude", "shell-snapshots"},
    {".dvc", "config.local"},       {"zed", "db"},              {".cache", "mozilla"},
    {".cache", "google-chrome"},    {".cache", "chromium"},     {".cache", "keyring"},
    // The Codex command line's history and session logs, Cloud Foundry's
    // and Twilio's tokens, WeeChat's IRC passwords, Remmina's key.
    {".codex", "history.jsonl"},    {".codex", "sessions"},     {".cf", "config.json"},
    {".twilio-cli", "config.json"}, {".weechat", "irc.conf"},   {".weechat", "sec.conf"},
    {"remmina", "remmina.pref"}};
// Folders that are a tool's store of logins, keys or tokens as a whole,
// wherever they are: the VNC server's, ZNC's, irssi's, Remmina's, ngrok's
// (older), Oracle Cloud's, Aliyun's and LastPass's.
// Snowflake's, Railway's, IBM Cloud's, Teleport's, Talos's and the Jira
// command line's, and the llm tool's key store.
inline constexpr std::string_view kSecretFolders[] = {
    ".vnc",      ".znc",       ".irssi", ".remmina",   ".ngrok2", ".oci",    ".aliyun",         ".lastpass",
    ".snowsql",  ".snowflake", ".railway", ".ibmcloud", ".bluemix", ".tsh",  ".talos",  ".jira.d",
    "io.datasette.llm",
    // macOS Terminal's histories of each session, hishtory's, Claws
    // Mail's and getmail's accounts, Tencent Cloud's, duply's, Doppler's,
    // Infisical's, AnyDesk's, DbVisualizer's, SQL Developer's, SQuirreL's
    // and Starknet's accounts, the eclair node's seeds and settings.
    ".bash_sessions", ".hishtory", ".claws-mail", ".getmail", ".tccli", ".duply", ".doppler", ".infisical",
    ".anydesk", ".dbvis", ".sqldeveloper", ".squirrel-sql", ".starknet_accounts", ".eclair",
    // LastPass's command line (its plain vault key), PuTTY's sessions,
    // Dropbox's host databases, Steam's logins, Codeium's, WakaTime's,
    // GitKraken's and Tabby's tokens, macOS zsh's histories of each
    // session, pgAdmin's saved passwords, Chromium's and Electron
    // programs' caches of what they fetched, logins' answers too.
    ".lpass", ".putty", ".dropbox", ".steam", ".codeium", ".wakatime", ".gitkraken", ".tabby-client",
    ".zsh_sessions", ".pgadmin", "cache_data",
    // Playwright's saved logins, Robomongo's and Robo 3T's connections,
    // NcFTP's bookmarks, the JFrog command line's and the Okta SDK's tokens.
    ".auth", ".robomongo", ".3t", ".ncftp", ".jfrog", ".okta"};
// The folders of the settings folder (".config/<tool>", also inside a
// project or a copied home) whose files are a tool's logins or tokens:
// the cloud and payment command lines', the chat, mail, FTP and torrent
// programs', the password managers', Electron programs' and the store of
// other programs' tokens (configstore).
inline constexpr std::string_view kSecretSettings[] = {
    "solana",  "sops",    "age",           "stripe",    "doctl",  "ngrok",   "hcloud",  "configstore",
    "netlify", "hexchat", "bitwarden cli", "bitwarden", "signal", "discord", "keybase", "transmission",
    "filezilla", "gcloud",
    // The LLM, forge, tracker and cloud command lines', mail, torrent and
    // chat programs'.
    "aichat",    "scw",     "linode-cli",    "glab-cli", "tea",   "hut",     "jira",
    "aerc",      "mutt",    "neomutt",       "deluge",    "qbittorrent", "spotify-tui", "slack",
    // Helm's, the LLM tools', mail and calendar programs', remote
    // desktops', music and sync daemons', backups', Python packagers',
    // clouds', trackers', wallets' and database clients'.
    "helm",      "shell_gpt", "mods",          "gptme",     "goose",   "crush",   "opencode", "rbw",
    "himalaya",  "msmtp",   "isync",         "offlineimap", "meli",  "vdirsyncer", "rustdesk", "tigervnc",
    "teamviewer", "aria2",  "spotifyd",      "mopidy",    "pianobar", "syncthing", "exodus", "argocd",
    "tailscale", "lftp",    "borgmatic",     "borgmatic.d", "kopia", "resticprofile", "rustic", "backrest",
    "hatch",     "pdm",     "exoscale",      "twilio-cli", "todoist", "ionosctl", "fastly", "yandex-cloud",
    "hardhat-nodejs", "beekeeper-studio", "obs-studio",
    // The password manager's, clouds', databases', AI and code search
    // tools', sync programs', the wallet's, the API client's and the
    // dotfiles manager's (its data and password managers' settings).
    "lpass", "gspread", "steam", "llm", "heroku", "tabnine", "sourcegraph", "dvc", "turso", "doppler",
    "nextcloud", "owncloud", "ledger live", "chezmoi", "pgadmin", "insomnia", "flyctl"};

}  // namespace ostrel::runtimes::acp::read_only
