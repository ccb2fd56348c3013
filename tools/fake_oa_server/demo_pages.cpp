/*
 * Builds the demo site's pages as complete HTML strings, filling fixed templates with the demo
 * organisation's data through QString::arg. Text reaches a page by one of two ways: as JSON
 * through scriptValue when a script reads it, or through toHtmlEscaped when it lands in markup.
 * The portal and group message pages then fetch their changing content from the server by script,
 * and the portal also talks to the client through window.external. The other pages fetch nothing
 * after loading. The only state kept between calls is the polling switch, which PortalPage copies
 * into each page it builds, so it has to be set before the page is requested.
 */
#include "tools/fake_oa_server/demo_pages.h"

#include "support/fake_note_service.h"
#include "tools/fake_oa_server/demo_site.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

namespace fakeoa {

namespace {

// A value for a script: JSON, with "<" written so that no text can close the script element.
QString scriptValue(const QJsonValue& value) {
    // QJsonDocument takes only an object or an array at its top level, so the value travels inside
    // a one-element array; this way a bare string or number works as well as an object.
    QJsonArray wrapper{value};
    QString json = QString::fromUtf8(QJsonDocument(wrapper).toJson(QJsonDocument::Compact));
    // Drops the wrapper's own brackets: ["ab"] becomes "ab" with its quotes kept. Cutting exactly
    // one character at each end relies on the compact form, which puts no line breaks or spaces
    // around them.
    json = json.mid(1, json.size() - 2);
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    return json;
}

// Shared by every page here except the login page, which has its own few rules. It is inserted as
// %1, and the group pages call arg again on the result, so a percent sign followed by a digit must
// not appear in these rules: a later arg would take it for a marker. A width such as 50%; is fine.
const char* kStyle = R"CSS(
body{font-family:sans-serif;font-size:13px;margin:0;background:#fff;color:#222}
h1{font-size:14px;margin:0;padding:8px;background:#3a8ed8;color:#fff}
h2{font-size:13px;margin:10px 8px 4px;color:#245}
ul{list-style:none;margin:0;padding-left:14px} li{padding:2px 0;cursor:default}
a{color:#1f6fbf;text-decoration:none}
.hint{color:#888;margin:8px}
)CSS";

// Does nothing by itself: it shows a waiting text until AutoLogin is called from outside the page.
// The function finds the fields by id, but the browser posts them by name, so the server receives
// u and p; the ids and the names have to change with their own users. Submitting replaces the page
// with the server's answer.
const char* kLoginPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>沃澜OA 登录</title>
<style>body{font-family:sans-serif;background:#edf8fe;margin:40px}form{display:none}</style></head>
<body><p>正在登录…</p>
<form id="f" method="post" action="/vantrel/default/signin"><input id="u" name="u"><input id="p" name="p" type="password"></form>
<script>
function AutoLogin(user, password) {
  document.getElementById('u').value = user;
  document.getElementById('p').value = password;
  document.getElementById('f').submit();
  return true;
}
</script></body></html>)HTML";

// The portal's script. The client calls vantrel_js(operation, ...); every call is also told to
// the server (/vantrel/default/call/<operation>), so its log shows what the client asked for.
const char* kPortalScript = R"JS(
var ext = window.external, online = [], statuses = {}, unread = {}, selectedUid = '';
var statusNames = ['', 'busy', 'away'], statusTexts = ['', '（忙碌）', '（离开）'];
var modules = {
  index: ['门户首页', '欢迎来到沃澜演示门户。待办 0 项，通知 2 条，未读邮件 1 封。'],
  email: ['电子邮件', '收件箱：1 封未读邮件 ——“演示服务器已就绪”（系统管理员）。'],
  group_msg: ['群发消息', '选择多位同事，一次把同一条消息发给他们。'],
  gbt_conf_new: ['视频会议', '演示服务器没有会议室：这里只是会议模块的页面。'],
  person_info: ['个人资料', ''],
  help: ['帮助', '双击组织架构中的同事开始聊天；双击群组打开群聊。右上角的“通知中心”列出系统通知。'],
  itask: ['任务中心', '没有待办任务。'],
  diary: ['工作日志', '今天还没有写日志。'],
  message: ['短消息', '通知 2 条：见通知中心。'],
  share: ['分享', ''],
  discuss: ['讨论组', ''],
  im_offline: ['即时通讯', '']
};
modules.portal = modules.index;
modules.sms = modules.message;
function $(id) { return document.getElementById(id); }
function show(view) {
  $('im').hidden = view !== 'im';
  $('module').hidden = view === 'im';
  document.body.setAttribute('data-view', view);
}
function showModule(name, extra) {
  var m = modules[name] || ['模块：' + name, '这个模块在演示服务器上没有内容。'];
  $('module-title').textContent = m[0];
  $('module-body').textContent = extra !== undefined ? extra : m[1];
  show(name);
}
function tell(operation, detail) {
  var path = '/vantrel/default/call/' + (/^[a-z_]+$/.test(operation) ? operation : 'other');
  if (detail) path += '/' + encodeURIComponent(detail);
  fetch(path).catch(function () {});
}
function userNode(el) {
  var li = document.createElement('li'), uid = Number(el.getAttribute('a')), name = el.getAttribute('b');
  var on = online.indexOf(uid) >= 0, status = on ? Number(statuses[uid]) || 0 : 0;
  li.className = 'user ' + (on ? 'on' : 'off') + (statusNames[status] ? ' ' + statusNames[status] : '') +
      (uid === demo.me ? ' me' : '') + (String(uid) === selectedUid ? ' selected' : '');
  li.setAttribute('data-uid', String(uid));
  li.innerHTML = '<span class="dot"></span><span class="name"></span><span class="badge"></span>';
  li.children[1].textContent = name + (on ? statusTexts[status] || '' : '（离线）');
  li.children[2].textContent = unread[uid] ? '新消息' : '';
  li.onclick = function () { select(li); };
  li.ondblclick = function () { if (uid !== demo.me) ext.OA_SMS(String(uid), name, 'SEND_MSG'); };
  return li;
}
function node(el) {
  if (el.tagName !== 'd') return userNode(el);
  var li = document.createElement('li');
  li.innerHTML = '<span class="dept"></span><ul></ul>';
  li.firstChild.textContent = el.getAttribute('b');
  for (var c = el.firstElementChild; c; c = c.nextElementSibling) li.lastChild.appendChild(node(c));
  return li;
}
function select(li) {
  var old = document.querySelector('li.selected');
  if (old) old.classList.remove('selected');
  li.classList.add('selected');
  // The tree is drawn again every few seconds: the selected user stays selected.
  selectedUid = li.getAttribute('data-uid') || '';
}
function renderTree() {
  var xml = ext.OA_SMS('GET_ONLINE_TREE', demo.all, 'ORG');
  var doc = new DOMParser().parseFromString(String(xml || '').replace(/^<\?xml[^>]*\?>/, ''), 'text/xml');
  var ul = document.createElement('ul');
  if (doc.documentElement)
    for (var c = doc.documentElement.firstElementChild; c; c = c.nextElementSibling) ul.appendChild(node(c));
  $('tree').innerHTML = '';
  $('tree').appendChild(ul);
}
function renderGroups() {
  var ul = $('groups');
  ul.innerHTML = '';
  demo.groups.forEach(function (g) {
    var li = document.createElement('li');
    li.className = 'group';
    li.setAttribute('data-group', String(g.id));
    li.textContent = g.name;
    li.onclick = function () { select(li); };
    li.ondblclick = function () { ext.OA_SMS(String(g.id), g.name, 'SEND_IM_GROUP_MSG'); };
    ul.appendChild(li);
  });
}
// The client's recent contacts, the latest first; a double-click opens the chat as in the tree.
function renderRecent() {
  var ids = String(ext.OA_SMS('', '', 'RECENT_USER') || '').split(',').filter(Boolean).reverse();
  var ul = $('recent');
  ul.innerHTML = '';
  ids.forEach(function (id) {
    var name = demo.people[id];
    if (!name) return;
    var li = document.createElement('li');
    li.className = 'recent';
    li.setAttribute('data-uid', id);
    li.textContent = name;
    li.ondblclick = function () { ext.OA_SMS(id, name, 'SEND_MSG'); };
    ul.appendChild(li);
  });
  if (!ul.children.length) ul.innerHTML = '<li class="none">还没有最近联系人。</li>';
}
// A message to the colleague selected in the tree: the server hands it to that colleague's
// portal, and the client keeps it in the local history.
function sendFromPage() {
  var li = document.querySelector('#tree li.user.selected'), text = $('page-text').value.trim();
  if (!li || li.classList.contains('me') || !text) {
    $('page-sent').textContent = '先在组织架构中选中一位同事，再写消息。';
    return;
  }
  var uid = li.getAttribute('data-uid'), name = demo.people[uid], now = new Date();
  var two = function (n) { return (n < 10 ? '0' : '') + n; };
  var date = now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate());
  var time = two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
  var div = document.createElement('div');
  div.textContent = text;
  var html = div.innerHTML.replace(/\n/g, '<br>');
  fetch('/vantrel/api/pagemsg', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: 'to=' + encodeURIComponent(uid) + '&text=' + encodeURIComponent(html)}).catch(function () {});
  ext.OA_MSG('SEND_MSG', uid, time, date, html, name);
  $('page-text').value = '';
  $('page-sent').textContent = '已发送给 ' + name + '。';
}
function refresh() {
  var json = function (r) { return r.json(); };
  Promise.all([fetch('/vantrel/api/online').then(json), fetch('/vantrel/api/status').then(json)])
    .then(function (r) { online = r[0]; statuses = r[1]; renderTree(); }).catch(function () {});
}
// The server's list of who is signed in as it is now: the user card asks when the client hears
// that someone came or went, sooner than the tree's next refresh.
function onlineNow() {
  try {
    var x = new XMLHttpRequest();
    x.open('GET', '/vantrel/api/online', false);
    x.send();
    if (x.status === 200) online = JSON.parse(x.responseText);
  } catch (e) {}
  return online;
}
// The status the user chose in the client goes to the server, which shows it to the others.
function reportStatus(status) {
  fetch('/vantrel/api/status', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},
      body: 'status=' + encodeURIComponent(status)}).then(refresh).catch(function () {});
}
function vantrel_js(operation, a, b) {
  tell(operation, operation === 'show_module' ? a : '');
  if (noteCall(operation, Array.prototype.slice.call(arguments, 1))) return true;
  switch (operation) {
  case 'show_module': showModule(String(a)); break;
  case 'show_im_panel': show('im'); break;
  case 'fw_itask': showModule('itask'); break;
  case 'fw_diary': showModule('diary'); break;
  case 'fw_email': showModule('email'); break;
  case 'fw_message': showModule('message'); break;
  case 'show_sms': showModule('sms'); break;
  case 'send_email': showModule('email', '写信给 ' + a); break;
  case 'send_msg': showModule('im_offline', '即时通讯没有连接：暂时不能与 ' + b + ' 聊天。'); break;
  case 'virura_share': showModule('share', String(a)); break;
  case 'open_discuss': showModule('discuss', '讨论组 ' + a); break;
  case 'on_status': $('status').textContent = ['在线', '忙碌', '离开'][Number(a)] || ''; reportStatus(a); break;
  case 'new_msg_remind': unread[Number(a)] = 1; renderTree(); break;
  case 'vantrel_cancel_msg_remind': delete unread[Number(a)]; renderTree(); break;
  case 'set_no_sms': $('noc').textContent = '通知中心'; break;
  case 'wb_set_hidden_value': $('hidden').value = String(a); break;
  case 'refresh': renderGroups(); refresh(); break;
  // The user card's online line: signed-in users are on a PC, the others offline.
  case 'get_client_type': return onlineNow().indexOf(Number(a)) >= 0 ? '2' : '';
  case 'recent_changed': renderRecent(); break;
  default: refresh(); break;
  }
  return true;
}
ext.OA_SMS('CURRENT_TIME', String(Math.floor(Date.now() / 1000) - 3600), 'INIT');
ext.OA_SMS('UPLOAD_MAX_FILESIZE', '200', 'INIT');
ext.OA_SMS('MY_STATUS', demo.signature, 'INIT');
ext.OA_SMS(demo.name, String(demo.me), 'NAME');
$('who').textContent = demo.name;
modules.person_info[1] = demo.card;
$('noc').onclick = function () { ext.OA_SMS('', '', 'OPEN_NOC'); };
$('back').onclick = function () { show('im'); };
$('page-send').onclick = sendFromPage;
renderGroups();
renderRecent();
show('im');
refresh();
if (demo.polls) setInterval(refresh, 5000);
// Page messages for this user (voice messages) go to the client as the OA server's portal hands them on.
function takeMessages() {
  fetch('/vantrel/api/pagemsg').then(function (r) { return r.json(); }).then(function (list) {
    list.forEach(function (m) { ext.OA_MSG('RECEIVE_MSG', m.from, m.time, m.date, m.text, m.name); });
  }).catch(function () {});
}
if (demo.polls) setInterval(takeMessages, 1000);
)JS";

} // namespace

// Returned as it stands, without arg, so percent signs in the template need no care. The Chinese
// text is decoded as UTF-8, which requires the compiler to keep the literal's bytes in that
// encoding.
QString LoginPage() {
    return QString::fromUtf8(kLoginPage);
}

namespace {
// Atomic, so that it can be switched on one thread while a page is being built on another. It
// starts as true, which gives a portal that polls unless told otherwise.
std::atomic<bool> portalPolls{true};
} // namespace

// Affects only portal pages built after the call; one already loaded keeps the value written into
// it. With false, neither of the portal's timers starts: the tree is still fetched once at loading
// and again on client calls that lead to refresh, but the page messages, which only the one-second
// timer fetches, are not.
void SetPortalPolls(bool polls) {
    portalPolls = polls;
}

// Puts all the data into one script variable, demo, and leaves the drawing to the portal script.
// That script fetches who is online and their statuses together, then asks the client for the
// organisation tree and marks each user from the two answers. Who is online is therefore not part
// of the page as built, and a name or signature changed later shows only when the page is built
// again.
QString PortalPage(const DemoAccount& me, const QString& signature) {
    // The ids of all accounts, joined below with commas, for example 3,7,12. The page hands this
    // list to the client when it asks for the tree.
    QStringList ids;
    for (const DemoAccount& a : DemoAccounts())
        ids << QString::number(a.uid);
    // Names by id, with the id as text because JSON object keys are strings. The script looks up
    // recent contacts and the receiver of a page message here; a recent contact whose id is absent
    // is left out of the list.
    QJsonObject people;
    for (const DemoAccount& a : DemoAccounts())
        people.insert(QString::number(a.uid), a.name);
    // Keeps the order of DemoGroups(), which is the order the page lists them in. The id is cast
    // because QJsonValue has no constructor for unsigned integers, so ids have to fit an int.
    QJsonArray groups;
    for (const DemoGroup& g : DemoGroups())
        groups.append(QJsonObject{{QStringLiteral("id"), int(g.id)}, {QStringLiteral("name"), g.name}});
    // All five values go into one arg call, which replaces the markers in a single pass: a title
    // containing %3 stays as written instead of taking in the mobile number. No HTML escaping is
    // needed, as the page shows the card through textContent.
    const QString card =
        QStringLiteral("%1，%2。手机 %3，电话 %4，邮箱 %5。").arg(me.name, me.title, me.mobile, me.workPhone, me.email);
    // The keys are the names the portal script reads, so a key renamed here must be renamed there
    // too. The user's id has to be a number: the script compares it with === to the numeric ids of
    // the tree, and a string would never match, so the user's own entry would open a chat with
    // itself.
    const QJsonObject demo{{QStringLiteral("all"), ids.join(QLatin1Char(','))},
                           {QStringLiteral("me"), int(me.uid)},
                           {QStringLiteral("name"), me.name},
                           {QStringLiteral("signature"), signature},
                           {QStringLiteral("card"), card},
                           {QStringLiteral("people"), people},
                           {QStringLiteral("groups"), groups},
                           {QStringLiteral("polls"), portalPolls.load()}};
    // The script element stands at the end of the body because its code looks up elements such as
    // who and noc as it runs. demo is assigned before the scripts that read it, and the note
    // script shares the element because vantrel_js calls noteCall, which the portal script does
    // not define. The three values go in with one arg call, so a signature such as 50%1 is not
    // taken for a marker.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>沃澜OA</title>
<style>%1
#bar{display:flex;gap:10px;align-items:center;padding:8px;background:#3a8ed8;color:#fff}
#who{font-weight:bold} #status{color:#dfeeff} #noc{margin-left:auto;color:#fff}
.dept{font-weight:bold;color:#245} .on{color:#1a7f37} .off{color:#999} .selected{background:#dbeafb}
.dot{display:inline-block;width:8px;height:8px;border-radius:4px;margin-right:5px;background:#bbb}
.on .dot{background:#2da44e} .on.busy{color:#c0392b} .on.busy .dot{background:#d1242f}
.on.away{color:#9a6700} .on.away .dot{background:#e3b341} .badge{color:#d1242f;margin-left:6px;font-size:11px}
.user,.group{user-select:none}
.group::before{content:'群 ';color:#3a8ed8} #module-body{margin:8px;line-height:1.6}
#back{margin:8px;display:inline-block}
.recent{user-select:none} .none{color:#888}
#page-box{margin:0 8px 8px} #page-text{width:100%;box-sizing:border-box;font:inherit} #page-sent{margin:4px 0}
</style></head>
<body><div id="bar"><span id="who"></span><span id="status"></span><a href="javascript:;" id="noc">通知中心</a></div>
<div id="im"><h2>组织架构</h2><div id="tree"></div><h2>群组</h2><ul id="groups"></ul>
<p class="hint">双击一位同事开始聊天，双击群组打开群聊。</p>
<h2>最近联系人</h2><ul id="recent"></ul>
<h2>发消息</h2><div id="page-box"><textarea id="page-text" rows="3" placeholder="写给在组织架构中选中的同事"></textarea>
<button id="page-send">发送</button><div id="page-sent" class="hint"></div></div></div>
<div id="module" hidden><h2 id="module-title"></h2><div id="module-body"></div><a href="javascript:;" id="back">返回组织架构</a></div>
<input type="hidden" id="hidden">
<script>var demo = %2;%3</script></body></html>)HTML")
        .arg(QString::fromUtf8(kStyle), scriptValue(demo),
             testsupport::NotePageScript() + QString::fromUtf8(kPortalScript));
}

// The two notices are fixed text, the same for every user, so nothing needs escaping and the style
// is the only value filled in.
QString NotificationPage() {
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>通知中心</title><style>%1
li{padding:6px 8px;border-bottom:1px solid #eee} .time{color:#888;font-size:11px;margin-left:6px}
</style></head>
<body><h1>通知中心</h1><ul id="list">
<li>演示服务器已就绪：双击组织架构中的同事即可聊天。<span class="time">系统</span></li>
<li>离线时收到的消息会在下次登录时送达。<span class="time">系统</span></li>
</ul></body></html>)HTML")
        .arg(QString::fromUtf8(kStyle));
}

// The page is built without messages; its script fetches them as JSON and redraws the whole list
// each time, then scrolls to the end. Both forms fetch from the same address, and history changes
// only the text shown for an empty list. It is written as the bare word true or false because it
// becomes a script literal. sendGroupSMS returns true before the post has finished, so its result
// does not tell whether the message arrived; the list is fetched again once the server has
// answered.
QString GroupMessagePage(const DemoGroup& group, bool history) {
    // Messages are HTML as the group window wrote them; the page shows their text only, so that
    // nothing one member writes can run in another member's window.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%2</title><style>%1
.msg{margin:6px 8px} .head{color:#1a7f37;font-size:12px} .text{margin:2px 0 0 10px;white-space:pre-wrap}
</style></head>
<body><div id="list"></div><a id="bottom"></a>
<script>
// Not "history": that name is the window's own history object, which a script cannot replace.
var groupId = %3, historyPage = %4;
function render(items) {
  var list = document.getElementById('list');
  list.innerHTML = '';
  if (!items.length) { list.textContent = historyPage ? '没有历史消息。' : '还没有消息。'; return; }
  items.forEach(function (m) {
    var div = document.createElement('div'), head = document.createElement('div'), text = document.createElement('div');
    div.className = 'msg'; head.className = 'head'; text.className = 'text';
    head.textContent = m.name + '  ' + m.time;
    text.textContent = new DOMParser().parseFromString(m.html, 'text/html').body.textContent;
    div.appendChild(head); div.appendChild(text); list.appendChild(div);
  });
  document.getElementById('bottom').scrollIntoView();
}
function refreshMsg() {
  fetch('/vantrel/group/Messages/MSG_GROUP_ID/' + groupId).then(function (r) { return r.json(); })
    .then(render).catch(function () {});
  return true;
}
function sendGroupSMS(id, html) {
  fetch('/vantrel/group/Send/MSG_GROUP_ID/' + Number(id), {method: 'POST',
      headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: 'html=' + encodeURIComponent(html)})
    .then(refreshMsg).catch(function () {});
  return true;
}
refreshMsg();
</script></body></html>)HTML")
        .arg(QString::fromUtf8(kStyle), group.name.toHtmlEscaped())
        .arg(group.id)
        .arg(history ? QStringLiteral("true") : QStringLiteral("false"));
}

// A snapshot without any script: online states are those passed in, and they change only when the
// page is requested again. Members appear in the group's own order, not sorted by who is online.
QString GroupMemberPage(const DemoGroup& group, const QList<uint32_t>& online) {
    QString items;
    for (uint32_t uid : group.members) {
        // A member id may have no account behind it; such a member gets no row, since there is no
        // name to show.
        const DemoAccount* a = DemoAccountByUid(uid);
        if (!a)
            continue;
        const bool on = online.contains(uid);
        // Member 7, when offline, gives a row of class off with data-uid 7 and the offline mark
        // after the name; when online, the class is on and the mark is empty. The name is escaped
        // here because the finished rows are inserted below as markup.
        items += QStringLiteral("<li class=\"%1\" data-uid=\"%2\">%3%4</li>\n")
                     .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                     .arg(uid)
                     .arg(a->name.toHtmlEscaped(), on ? QString() : QStringLiteral("（离线）"));
    }
    // The rows go in with the last arg call, so nothing scans them for markers afterwards and a
    // percent sign in a member's name stays as it is.
    return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%2</title><style>%1 .on{color:#1a7f37} .off{color:#999}</style></head>
<body><h2>成员（%3）</h2><ul>
%4</ul></body></html>)HTML")
        .arg(QString::fromUtf8(kStyle), group.name.toHtmlEscaped())
        .arg(group.members.size())
        .arg(items);
}

} // namespace fakeoa
