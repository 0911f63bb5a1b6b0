/*
 * Fills the management server's route table. Every route listed here is an exact POST path, except
 * the configuration download, which also answers GET. The log routes come from RegisterLogRoutes
 * at the point where it is called.
 */
#include "api/server.hpp"

#include "api/browser_handlers.hpp"
#include "api/exports.hpp"
#include "api/log_handlers.hpp"
#include "api/port_test_handler.hpp"
#include "api/ports.hpp"
#include "api/save_status.hpp"
#include "api/setting_handlers.hpp"

namespace tansel::api {

// Each method and path pair appears once in this list, so among these routes the order does not
// decide the handler. The method is part of the key, so a GET to a path registered only for POST
// finds no route.
void RegisterApiRoutes(Router& router) {
  router.Add("POST", "/api/account_list", AccountList);
  router.Add("POST", "/api/account_list/download", AccountListDownload);
  router.Add("POST", "/api/config_detail", ConfigDetail);
  router.Add("POST", "/api/set_port", SetPortUserPassword);
  router.Add("POST", "/api/copy_port", CopyPort);
  router.Add("POST", "/api/update_port", UpdatePort);
  router.Add("POST", "/api/config", GetConfigJson);
  router.Add("POST", "/api/config/download", DownloadConfigJson);
  // The only route in this list registered for GET as well as POST.
  router.Add("GET", "/api/config/download", DownloadConfigJson);
  router.Add("POST", "/api/info/general", GetGeneralInfo);
  router.Add("POST", "/api/setting/general", SetGeneralInfo);
  router.Add("POST", "/api/info/chrome", GetChromeInfo);
  router.Add("POST", "/api/setting/chrome", SetChromeInfo);
  router.Add("POST", "/api/info/rules", GetRules);
  router.Add("POST", "/api/setting/rules", SetRules);
  router.Add("POST", "/api/info/columns", GetColumn);
  router.Add("POST", "/api/setting/columns", SetColumn);
  router.Add("POST", "/api/info/setting", GetSetting);
  router.Add("POST", "/api/info/save", GetSaveStatus);
  router.Add("POST", "/api/setting/setting", SetSetting);
  router.Add("POST", "/api/test", TestUse);
  router.Add("POST", "/api/close_port", ClosePort);
  router.Add("POST", "/api/open_port", OpenPort);
  router.Add("POST", "/api/close_all_port", CloseAllPort);
  router.Add("POST", "/api/delete_port", DeletePort);
  router.Add("POST", "/api/get_timezone", GetTimeZone);
  router.Add("POST", "/api/get_language", GetLanguage);
  router.Add("POST", "/api/user_agent", GetUserAgent);
  // Adds the five log routes at this point in the table.
  RegisterLogRoutes(router);
  router.Add("POST", "/api/open", OpenUse);
  router.Add("POST", "/api/close", CloseUse);
}

}  // namespace tansel::api
