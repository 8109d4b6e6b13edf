// What the browser is given: two small pages, one style sheet and one
// script, all served from here. The pages carry the data they start with
// in attributes (escaped), and the script puts every caller's name, menu
// and screen character into the page as text (textContent), never as
// markup, so nothing a caller types can become part of the page.
#include <cstdio>
#include <string>

#include "host/linux/text/utf8.h"
#include "host/linux/text/cp437.h"
#include "tools/web/web_internal.h"

std::string web_page_escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string web_page_cp437(const char *text) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    uint8_t bytes[UTF8_MAX_FROM_CP437];
    out.append(reinterpret_cast<const char *>(bytes), utf8_encode(cp437Unicode[*p], bytes));
  }
  return out;
}

static std::string head(const char *title) {
  return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">") +
         "<meta name=\"referrer\" content=\"no-referrer\"><title>" + title +
         "</title><link rel=\"stylesheet\" href=\"/web.css\">"
         "<script src=\"/web.js\" defer></script></head>\n";
}

std::string web_page_list(const std::string &nodesJson) {
  return head("Pellora nodes") +
         "<body data-view=\"list\"><h1>Nodes</h1>\n"
         "<table id=\"nodes\" data-nodes=\"" + web_page_escape(nodesJson) + "\">"
         "<thead><tr><th>Node</th><th>Caller</th><th>Menu</th><th>Minutes on</th>"
         "<th>Idle</th><th>Line</th><th>In</th><th>Left</th><th>Terminal</th>"
         "<th>Keyboard</th></tr></thead><tbody></tbody></table>\n"
         "<p id=\"state\">Loading the node list.</p>\n<p><a href=\"/recordings\">Recorded calls</a></p>\n"
         "<noscript><p>The node list needs JavaScript.</p></noscript></body></html>\n";
}

std::string web_page_node(int number, const std::string &frame, bool keys,
                          const std::string &info) {
  char title[32], data[64];
  snprintf(title, sizeof title, "Node %d", number);
  snprintf(data, sizeof data, " data-node=\"%d\" data-keys=\"%s\"", number, keys ? "on" : "off");
  return head(title) + "<body data-view=\"node\"" + data + "><p><a href=\"/\">All nodes</a> &middot; " +
         title + "</p>\n<div id=\"screen\" data-frame=\"" + web_page_escape(frame) + "\"" +
         (keys ? " tabindex=\"0\"" : "") + "></div>\n<p id=\"state\">Live.</p>\n"
         "<p id=\"call\" data-info=\"" + web_page_escape(info) + "\"></p>\n<p id=\"keyboard\"></p>\n"
         "<noscript><p>The screen needs JavaScript.</p></noscript></body></html>\n";
}

std::string web_page_recordings(const std::string &listJson, bool on) {
  return head("Pellora recordings") +
         "<body data-view=\"recordings\"><p><a href=\"/\">All nodes</a></p><h1>Recorded calls</h1>\n"
         "<table id=\"recordings\" data-recordings=\"" + web_page_escape(listJson) + "\">"
         "<thead><tr><th>Node</th><th>Date</th><th>Caller</th><th>Length</th>"
         "<th>How it ended</th></tr></thead><tbody></tbody></table>\n"
         "<p id=\"state\">" + (on ? "" : "No recordings directory: start the web view with --record DIR.") +
         "</p>\n<noscript><p>The list needs JavaScript.</p></noscript></body></html>\n";
}

std::string web_page_play(const std::string &name) {
  return head("Pellora recording") + "<body data-view=\"play\" data-name=\"" + web_page_escape(name) +
         "\"><p><a href=\"/recordings\">Recorded calls</a> &middot; <span id=\"title\"></span></p>\n"
         "<div id=\"screen\"></div>\n"
         "<p><button id=\"pause\" type=\"button\">Pause</button> "
         "<select id=\"speed\"><option value=\"1\">x1</option><option value=\"2\">x2</option>"
         "<option value=\"4\">x4</option><option value=\"16\">x16</option></select> "
         "<span id=\"clock\"></span></p>\n<ol id=\"markers\"></ol>\n"
         "<p id=\"state\">Loading the recording.</p>\n"
         "<noscript><p>The player needs JavaScript.</p></noscript></body></html>\n";
}

const std::string &web_page_style() {
  static const std::string style = R"(body{background:#222;color:#ddd;font-family:sans-serif;margin:1em}
a{color:#8cf}
table{border-collapse:collapse}
th,td{padding:.2em .8em;text-align:left;border-bottom:1px solid #444}
#screen{display:inline-block;background:#000;font:16px/1.15 "DejaVu Sans Mono",monospace;white-space:pre;padding:4px;outline:none;border:2px solid #444}
#screen:focus{border-color:#8cf}
.row{height:1.15em}
.f0{color:#000}.f1{color:#0000aa}.f2{color:#00aa00}.f3{color:#00aaaa}.f4{color:#aa0000}.f5{color:#aa00aa}.f6{color:#aa5500}.f7{color:#aaaaaa}
.f8{color:#555555}.f9{color:#5555ff}.f10{color:#55ff55}.f11{color:#55ffff}.f12{color:#ff5555}.f13{color:#ff55ff}.f14{color:#ffff55}.f15{color:#ffffff}
.b0{background:#000}.b1{background:#0000aa}.b2{background:#00aa00}.b3{background:#00aaaa}.b4{background:#aa0000}.b5{background:#aa00aa}.b6{background:#aa5500}.b7{background:#aaaaaa}
.k{animation:blink 1.07s step-end infinite}
@keyframes blink{50%{color:transparent}}
.cur{text-decoration:underline;animation:cursor .53s step-end infinite}
@keyframes cursor{50%{text-decoration:none}}
#state.ended{color:#f88;font-weight:bold}
#markers button{background:none;border:none;color:#8cf;cursor:pointer;padding:0;font:inherit;text-align:left}
#markers li.here button{font-weight:bold;color:#fff}
)";
  return style;
}

static std::string make_script() {
  std::string table = "[";
  for (int i = 0; i < 256; i++) {
    char code[8];
    snprintf(code, sizeof code, "%s%u", i ? "," : "", unsigned(cp437Unicode[i]));
    table += code;
  }
  table += "]";
  return "'use strict';\nconst CP437=" + table + ";\n" + R"(
function cellText(code){return String.fromCharCode(CP437[code]);}
// A frame is "ROW COL BASE64": the cursor and the 80x25 character and
// attribute bytes; a program's screen at its caller's size adds "COLS ROWS".
// Runs of one attribute become one span each.
function drawScreen(el,frame){
  const parts=frame.split(' ');
  const row=Number(parts[0]),col=Number(parts[1]),bytes=atob(parts[2]||'');
  const cols=Number(parts[3]||80),height=Number(parts[4]||25);
  if(!(cols>0&&height>0)||bytes.length<cols*height*2)return;
  const rows=[];
  for(let y=0;y<height;y++){
    const line=document.createElement('div');line.className='row';
    let span=null,key='',text='';
    const flush=()=>{if(span){span.textContent=text;line.appendChild(span);}};
    for(let x=0;x<cols;x++){
      const i=(y*cols+x)*2,ch=bytes.charCodeAt(i),at=bytes.charCodeAt(i+1);
      const cursor=y===row&&x===col;
      const cls='f'+(at&15)+' b'+((at>>4)&7)+(at&128?' k':'')+(cursor?' cur':'');
      if(cls!==key){flush();span=document.createElement('span');span.className=cls;key=cls;text='';}
      text+=cellText(ch);
    }
    flush();rows.push(line);
  }
  el.replaceChildren(...rows);
}
function setState(text,ended){const s=document.getElementById('state');s.textContent=text;if(ended)s.className='ended';}
// Who types to the caller besides the local keyboard, as the door says.
function keyboardOf(n){return n.keys==='sysop'?'caller and a sysop':'caller';}
// The call as the node page states it, and whether the page only watches.
function drawCall(n,driving){
  document.getElementById('call').textContent=n.caller+' is in '+n.doing+'; '+n.minutes+
    ' minutes on, '+n.left+' left; idle '+n.idle+'s; on '+n.line+', a '+n.size+' '+n.text+' terminal.';
  document.getElementById('keyboard').textContent=driving?
    'This page holds the node\'s keyboard: what you type reaches the caller.':
    n.keys==='sysop'?'This page only watches: another sysop\'s viewer holds the keyboard.':
    'This page only watches: nobody but the caller holds the keyboard.';
}
// Once the call is over the sentence says so, and where the caller was when
// it ended; nobody holds a keyboard any more.
function drawEnded(n){
  document.getElementById('call').textContent=n?n.caller+'\'s call has ended, in '+n.doing+
    ', after '+n.minutes+' minutes on '+n.line+'.':'';
  document.getElementById('keyboard').textContent='';
}
function drawList(nodes){
  const body=document.querySelector('#nodes tbody');
  const rows=nodes.map(n=>{
    const tr=document.createElement('tr');
    const link=document.createElement('a');link.href='/node/'+n.node;link.textContent=String(n.node);
    const first=document.createElement('td');first.appendChild(link);tr.appendChild(first);
    for(const v of [n.caller,n.menu,String(n.minutes),n.idle+'s',n.line,n.doing,n.left,
                    n.size+' '+n.text,keyboardOf(n)]){
      const td=document.createElement('td');td.textContent=v;tr.appendChild(td);
    }
    return tr;
  });
  body.replaceChildren(...rows);
  setState(nodes.length?nodes.length+(nodes.length===1?' node':' nodes')+' running.':'No node is running.');
}
// PC keys as the attached sysop's keyboard gives them.
function pcKey(e){
  const fn=/^F([1-9]|10)$/.exec(e.key);
  if(fn)return 0x100|(58+Number(fn[1]));
  if(e.ctrlKey&&!e.altKey&&/^[a-zA-Z]$/.test(e.key))return e.key.toUpperCase().charCodeAt(0)-64;
  if(e.ctrlKey||e.altKey||e.metaKey)return 0;
  switch(e.key){case 'Enter':return 13;case 'Escape':return 27;case 'Backspace':return 8;case 'Tab':return 9;}
  if(e.key.length!==1)return 0;
  const c=e.key.charCodeAt(0);
  if(c>=32&&c<127)return c;
  const i=CP437.indexOf(c);return i>=128?i:0;
}
function startNode(){
  const n=document.body.dataset.node,screen=document.getElementById('screen');
  drawScreen(screen,screen.dataset.frame);
  let ended=false,driving=false,call=null,view='';
  const first=document.getElementById('call').dataset.info;
  if(first){call=JSON.parse(first);drawCall(call,driving);}
  const events=new EventSource('/node/'+n+'/events');
  events.addEventListener('view',e=>{view=e.data;});
  events.addEventListener('page',e=>drawScreen(screen,e.data));
  events.addEventListener('info',e=>{call=JSON.parse(e.data);drawCall(call,driving);});
  // Who has the node's keyboard; only a click on this screen takes it.
  const KEYS={free:'Live. Nobody here has the keyboard: click the screen to take it.',
    asking:'Live. Asking the node for its keyboard.',
    you:'Live. You have the keyboard: type to the caller.',
    page:'Live. Another page of this web view has the keyboard: click the screen to take it.',
    sysop:'Live. Another sysop has the keyboard.'};
  events.addEventListener('keys',e=>{
    screen.dataset.keyboard=e.data;driving=e.data==='you';if(call)drawCall(call,driving);
    setState(KEYS[e.data]||'Live.');
  });
  events.addEventListener('end',e=>{ended=true;drawEnded(call);setState(e.data,true);events.close();});
  // A stream the server refused: the node's call ended before the stream
  // came (the server says the node is not running), or the server that
  // made this page is not the one that answers.
  events.onerror=()=>{
    if(ended||events.readyState!==2)return;
    const gone=()=>setState('The server is gone.',true);
    fetch('/node/'+n+'/events').then(r=>{
      if(r.body)r.body.cancel();
      if(r.status!==404||ended)return r.status===404?null:gone();
      ended=true;drawEnded(call);setState('The call on node '+n+' has ended.',true);
    },gone);
  };
  if(document.body.dataset.keys!=='on')return;
  let queue=Promise.resolve();
  screen.addEventListener('click',()=>{
    screen.focus();
    if(view&&screen.dataset.keyboard!=='you')
      queue=queue.then(()=>fetch('/node/'+n+'/take?view='+view,{method:'POST'})).catch(()=>{});
  });
  screen.addEventListener('keydown',e=>{
    const key=pcKey(e);if(!key||!view)return;
    e.preventDefault();
    queue=queue.then(()=>fetch('/node/'+n+'/key?k='+key+'&view='+view,{method:'POST'})).catch(()=>{});
  });
}
function drawRecordings(list){
  const body=document.querySelector('#recordings tbody');
  body.replaceChildren(...list.map(r=>{
    const tr=document.createElement('tr');
    const cells=[String(r.node),r.date,r.caller,minutes(r.seconds),r.end];
    cells.forEach((v,i)=>{
      const td=document.createElement('td');
      if(i===1){const a=document.createElement('a');a.href='/recordings/'+encodeURIComponent(r.name);a.textContent=v;td.appendChild(a);}
      else td.textContent=v;
      tr.appendChild(td);
    });
    return tr;
  }));
  if(list.length)setState(list.length+(list.length===1?' recording.':' recordings.'));
  else if(!document.getElementById('state').textContent)setState('No call has been recorded.');
}
function minutes(s){const t=Math.round(s);return Math.floor(t/60)+':'+String(t%60).padStart(2,'0');}
// A recording played in the page: the frames the server drew from it, at
// their times, each drawn as a live page is.
function startPlay(){
  const name=document.body.dataset.name,screen=document.getElementById('screen');
  const pause=document.getElementById('pause'),speedSel=document.getElementById('speed');
  const clock=document.getElementById('clock'),list=document.getElementById('markers');
  let rec=null,at=0,timer=0,paused=false,speed=1,base=0,baseT=0;
  const show=i=>{at=i;drawScreen(screen,rec.frames[i][1]);
    const t=rec.frames[i][0];clock.textContent=minutes(t)+' / '+minutes(rec.duration);
    let here=-1;rec.markers.forEach((m,k)=>{if(m[2]<=i)here=k;});
    [...list.children].forEach((li,k)=>{li.className=k===here?'here':'';});};
  const schedule=()=>{clearTimeout(timer);if(paused||at+1>=rec.frames.length){if(at+1>=rec.frames.length)setState('The end of the recording.');return;}
    const next=rec.frames[at+1][0],wait=Math.max(0,(next-baseT)/speed*1000-(performance.now()-base));
    timer=setTimeout(()=>{show(at+1);schedule();},Math.min(wait,2147483647));};
  const restart=()=>{base=performance.now();baseT=rec.frames[at][0];schedule();};
  pause.addEventListener('click',()=>{paused=!paused;pause.textContent=paused?'Play':'Pause';setState(paused?'Paused.':'Playing.');if(!paused)restart();else clearTimeout(timer);});
  speedSel.addEventListener('change',()=>{speed=Number(speedSel.value)||1;restart();});
  fetch('/recordings/'+encodeURIComponent(name)+'/frames').then(r=>r.ok?r.json():Promise.reject(r.status)).then(data=>{
    rec=data;document.getElementById('title').textContent=rec.title;
    list.replaceChildren(...rec.markers.map(m=>{
      const li=document.createElement('li'),b=document.createElement('button');b.type='button';
      b.textContent=minutes(m[0])+' '+m[1];
      b.addEventListener('click',()=>{show(Math.min(m[2],rec.frames.length-1));restart();});
      li.appendChild(b);return li;
    }));
    show(0);setState(rec.framesCut?'Playing (the recording is long: its later part is not shown here).':'Playing.');restart();
  }).catch(()=>setState('The recording cannot be played.',true));
}
function startList(){
  const table=document.getElementById('nodes');
  drawList(JSON.parse(table.dataset.nodes));
  const events=new EventSource('/events');
  events.addEventListener('nodes',e=>drawList(JSON.parse(e.data)));
}
if(history.replaceState&&location.search)history.replaceState(null,'',location.pathname);
const view=document.body.dataset.view;
if(view==='node')startNode();
else if(view==='recordings')drawRecordings(JSON.parse(document.getElementById('recordings').dataset.recordings));
else if(view==='play')startPlay();
else startList();
)";
}

const std::string &web_page_script() {
  static const std::string script = make_script();
  return script;
}
