<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccountPages</name>
    <message>
        <location filename="../src/cloud/ui/AccountPages.cpp" line="+218"/>
        <source>(未命名)</source>
        <translation>(unnamed)</translation>
    </message>
</context>
<context>
    <name>AnalysisPane</name>
    <message>
        <location filename="../src/app/AnalysisPane.cpp" line="+272"/>
        <source>测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>统计表</source>
        <translation>Statistics table</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>重置统计</source>
        <translation>Reset statistics</translation>
    </message>
    <message>
        <location line="-279"/>
        <location line="+288"/>
        <location line="+3"/>
        <source>频谱</source>
        <translation>Spectrum</translation>
    </message>
    <message>
        <location line="-285"/>
        <location line="+284"/>
        <source>时域</source>
        <translation>Time domain</translation>
    </message>
    <message>
        <location line="-288"/>
        <location line="+290"/>
        <source>分屏</source>
        <translation>Split</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>矩形窗</source>
        <translation>Rectangular window</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>汉宁窗</source>
        <translation>Hann window</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>汉明窗</source>
        <translation>Hamming window</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>布莱克曼-哈里斯窗</source>
        <translation>Blackman-Harris window</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>平顶窗</source>
        <translation>Flat-top window</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>线性 (V)</source>
        <translation>Linear (V)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>不平均</source>
        <translation>No averaging</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>RMS 平均</source>
        <translation>RMS average</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>峰值保持</source>
        <translation>Peak hold</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>平均</source>
        <translation>Average</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>关</source>
        <translation>Off</translation>
    </message>
</context>
<context>
    <name>AtomicFile</name>
    <message>
        <location filename="../src/platform/AtomicFile.cpp" line="+32"/>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <location line="-12"/>
        <source>无法打开 %1</source>
        <translation>Cannot open %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>文件过大: %1</source>
        <translation>File too large: %1</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>无法打开 %1: 不是文件</source>
        <translation>Cannot open %1: not a file</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>无法读取 %1</source>
        <translation>Cannot read %1</translation>
    </message>
</context>
<context>
    <name>Capture</name>
    <message>
        <location filename="../src/interop/Capture.cpp" line="+75"/>
        <source>%1 未及时上报量程和采样间隔</source>
        <translation>%1 did not report its ranges and sample interval in time</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 无应答：设备未上报身份</source>
        <translation>no answer from %1: the device did not identify itself</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>帧数至少为 1</source>
        <translation>frames must be at least 1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>通道 %1 未显示：%2 显示 1 个通道</source>
        <translation>channel %1 is not shown: %2 shows 1 channel</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>通道 %1 未显示：%2 显示 %3 个通道</source>
        <translation>channel %1 is not shown: %2 shows %3 channels</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>%1 已 5 秒没有数据帧</source>
        <translation>no frame from %1 for 5 s</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1 在采集中断开</source>
        <translation>%1 was disconnected during the capture</translation>
    </message>
</context>
<context>
    <name>CloudPhase</name>
    <message>
        <location filename="../src/links/CloudPhase.cpp" line="+18"/>
        <source>正在联系服务器 %1/11</source>
        <translation>Contacting server %1/11</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>设备直连 %1/45</source>
        <translation>Direct link %1/45</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>设备直连已通，正在握手…</source>
        <translation>Direct link up, handshaking…</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+65"/>
        <location line="+19"/>
        <source>已连接（设备直连）</source>
        <translation>Connected (direct)</translation>
    </message>
    <message>
        <location line="-81"/>
        <source>服务中转，同时设备直连 %1/45</source>
        <translation>Via relay, trying direct %1/45</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+40"/>
        <location line="+20"/>
        <source>服务中转</source>
        <translation>Via relay</translation>
    </message>
    <message>
        <location line="-58"/>
        <source>已连接（服务中转）</source>
        <translation>Connected (relay)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>服务中转无应答（设备不在线）</source>
        <translation>Relay not answering (device offline)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>设备直连未通，可重试</source>
        <translation>Direct link failed, try again</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>正在设备直连…</source>
        <translation>Connecting directly…</translation>
    </message>
</context>
<context>
    <name>CompositeDevice</name>
    <message>
        <location filename="../src/tabs/CompositeDevice.cpp" line="+28"/>
        <source>合成%1</source>
        <translation>Math%1</translation>
    </message>
</context>
<context>
    <name>CsvError</name>
    <message>
        <location filename="../src/record/PlaybackChannel.h" line="+74"/>
        <source>打不开这个文件</source>
        <translation>Cannot open this file</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缺少采样行（没有 us/点）</source>
        <translation>Sample line missing (no us/pt)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缺少档位行（没有 mV/div）</source>
        <translation>Scale line missing (no mV/div)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>列名行读不懂（缺少通道列）</source>
        <translation>Unreadable column line (no channel column)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>列名行里没有通道名</source>
        <translation>No channel name in the column line</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缺少列名行</source>
        <translation>Column line missing</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>缺少数据行</source>
        <translation>No data lines</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>文件太大（超过 200 万点）</source>
        <translation>File too large (over 2 million points)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>文件在读取时改变了</source>
        <translation>File changed while being read</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>分段记录的通道或档位不一致</source>
        <translation>Parts of the recording differ in channel or scale</translation>
    </message>
</context>
<context>
    <name>Deployment</name>
    <message>
        <location filename="../src/support/Deployment.cpp" line="+72"/>
        <source>[%2] Endpoints 中的端点 %1 格式不对（应为 主机:端口）</source>
        <translation>malformed endpoint %1 in [%2] Endpoints (host:port expected)</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>值 %1 格式不对（应为%2）</source>
        <translation>malformed value %1 (%2 expected)</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>[%2] 中的未知键 %1</source>
        <translation>unknown key %1 in [%2]</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>六位十进制数字</source>
        <translation>six decimal digits</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>22 个 ASCII 字符</source>
        <translation>22 ASCII characters</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>[Rendezvous] DirectSeconds 的值 %1 格式不对（应为 1 ... 45 秒）</source>
        <translation>malformed [Rendezvous] DirectSeconds %1 (seconds 1 ... 45 expected)</translation>
    </message>
    <message>
        <location line="+12"/>
        <location line="+8"/>
        <source>32 个小写十六进制字符</source>
        <translation>32 lowercase hex characters</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>[Lan] Ports 的值 %1 格式不对（应为三个 0 ... 65535 的端口）</source>
        <translation>malformed [Lan] Ports %1 (three ports 0 ... 65535 expected)</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>[Lan] DevicePort 的值 %1 格式不对（应为 1 ... 65535 的端口）</source>
        <translation>malformed [Lan] DevicePort %1 (a port 1 ... 65535 expected)</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>节标题行 %1 格式不对</source>
        <translation>malformed section line %1</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>未知的节 [%1]</source>
        <translation>unknown section [%1]</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>这一行不是 键=值：%1</source>
        <translation>line is no key=value: %1</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>键 %1 不在任何节中</source>
        <translation>key %1 outside a section</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>找不到部署文件（程序旁或 %1 中的 deployment.ini）</source>
        <translation>no deployment file found (deployment.ini beside the program or in %1)</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>%1：读不了 SCOPE_DEPLOYMENT 指定的文件，不使用任何服务器</source>
        <translation>%1: cannot read the file named by SCOPE_DEPLOYMENT; no server is used</translation>
    </message>
</context>
<context>
    <name>DeviceList</name>
    <message>
        <location filename="../src/model/DeviceList.cpp" line="+12"/>
        <source>(未命名)</source>
        <translation>(unnamed)</translation>
    </message>
    <message>
        <location line="+93"/>
        <location line="+15"/>
        <location line="+92"/>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <location line="-82"/>
        <source>(已断开)</source>
        <translation>(disconnected)</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>云端</source>
        <translation>Cloud</translation>
    </message>
    <message>
        <location line="+38"/>
        <source>已连接（服务中转）</source>
        <translation>Connected (relay)</translation>
    </message>
</context>
<context>
    <name>ExportError</name>
    <message>
        <location filename="../src/interop/Signal.h" line="+28"/>
        <source>没有可导出的数据</source>
        <translation>Nothing to export</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>采样间隔无效</source>
        <translation>Invalid sample interval</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>各通道点数不同，无法一起导出</source>
        <translation>Channels differ in length, cannot export together</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据太多，这种格式装不下</source>
        <translation>Too much data for this format</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无法创建导出文件</source>
        <translation>Cannot create the export file</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>导出文件写入失败</source>
        <translation>Writing the export file failed</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>CSV 只能导出一个通道</source>
        <translation>CSV holds one channel only</translation>
    </message>
</context>
<context>
    <name>FirmwareCommands</name>
    <message>
        <location filename="../tools/FirmwareCommands.cpp" line="+177"/>
        <source>该型号没有可升级固件</source>
        <translation>No firmware for this model</translation>
    </message>
    <message>
        <location line="+81"/>
        <source>下载固件失败</source>
        <translation>Firmware download failed</translation>
    </message>
</context>
<context>
    <name>FirmwarePage</name>
    <message>
        <location filename="../src/firmware/ui/FirmwarePage.cpp" line="+68"/>
        <source>设备未连接</source>
        <translation>Device not connected</translation>
    </message>
    <message>
        <location line="+119"/>
        <source>该型号没有可升级固件</source>
        <translation>No firmware for this model</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>从 v%1 降到 v%2，确定吗？</source>
        <translation>Downgrade from v%1 to v%2?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>重刷同一版本 v%1，确定吗？</source>
        <translation>Reflash the same version v%1?</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>没有可下载的固件</source>
        <translation>No firmware to download</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>已取消下载</source>
        <translation>Download cancelled</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>下载固件失败</source>
        <translation>Firmware download failed</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>设备已断开，未开始升级</source>
        <translation>Device disconnected, update not started</translation>
    </message>
    <message>
        <location line="+50"/>
        <source>当前版本 v%1</source>
        <translation>Current version v%1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>当前版本未知</source>
        <translation>Current version unknown</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>未连接设备</source>
        <translation>No device connected</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>正在下载固件…</source>
        <translation>Downloading firmware…</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>选择固件版本后开始升级</source>
        <translation>Choose a firmware version to start the update</translation>
    </message>
</context>
<context>
    <name>FirmwareServerClient</name>
    <message>
        <location filename="../src/firmware/FirmwareServerClient.cpp" line="+31"/>
        <source>无法连接升级服务器（%1）</source>
        <translation>Cannot reach the firmware server (%1)</translation>
    </message>
    <message>
        <location line="+208"/>
        <source>固件条目信息不完整</source>
        <translation>Firmware entry incomplete</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>列表里没有 MD5，无法校验固件</source>
        <translation>No MD5 in the list, cannot verify the firmware</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>下载固件失败（第 %1 块，已下 %2%）：%3</source>
        <translation>Firmware download failed (block %1, %2% done): %3</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>下载固件失败：服务器返回错误 E=%1</source>
        <translation>Firmware download failed: server error E=%1</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>固件数据与列表不一致，整份镜像已作废</source>
        <translation>Firmware data does not match the list, image discarded</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>下载长度与列表不符，整份镜像已作废</source>
        <translation>Download size does not match the list, image discarded</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>无法计算固件 MD5</source>
        <translation>Cannot compute the firmware MD5</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>MD5 校验失败，固件内容与列表不符</source>
        <translation>MD5 check failed, firmware does not match the list</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdater</name>
    <message>
        <location filename="../src/firmware/FirmwareUpdater.cpp" line="+21"/>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <location line="+43"/>
        <source>固件文件为空，未发送任何报文</source>
        <translation>Firmware file is empty, nothing sent</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>固件超过 1 MB，可能选错了文件，未发送任何报文</source>
        <translation>Firmware over 1 MB, probably the wrong file; nothing sent</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>准备升级…</source>
        <translation>Preparing update…</translation>
    </message>
    <message>
        <location line="+111"/>
        <source>正在连接设备…</source>
        <translation>Connecting to device…</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>设备未连接：会话没有打开</source>
        <translation>Device not connected: no open session</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>正在读取板型…</source>
        <translation>Reading board type…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>正在切换到 BootLoader…</source>
        <translation>Switching to bootloader…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>发送切换 BootLoader 命令失败</source>
        <translation>Sending the bootloader command failed</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>设备没有进入 BootLoader</source>
        <translation>Device did not enter the bootloader</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>正在擦除 Flash…</source>
        <translation>Erasing flash…</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>擦除失败：10 次都没等到应答</source>
        <translation>Erase failed: no answer after 10 tries</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+50"/>
        <source>正在写入固件…</source>
        <translation>Writing firmware…</translation>
    </message>
    <message>
        <location line="-6"/>
        <source>写入失败：第 %1 块没等到确认</source>
        <translation>Write failed: block %1 not acknowledged</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>写入完成，正在收尾…</source>
        <translation>Written, finishing…</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>等待设备重启…</source>
        <translation>Waiting for device restart…</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>升级完成，设备未上报版本，无法确认</source>
        <translation>Update done; device reported no version, cannot confirm</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>升级完成，目标版本未知，无法核对（设备回读 v%1）</source>
        <translation>Update done; target version unknown, cannot check (device reports v%1)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>升级成功</source>
        <translation>Update succeeded</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>升级未生效：设备回读 v%1，目标 v%2</source>
        <translation>Update not applied: device reports v%1, target v%2</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>写入完成，未能确认（请重新连接核对版本）</source>
        <translation>Written, not confirmed (reconnect to check the version)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>设备没有回到正常工作模式，请重新上电确认</source>
        <translation>Device did not return to normal mode; power-cycle it to check</translation>
    </message>
</context>
<context>
    <name>FwUpdatePanel</name>
    <message>
        <location filename="../src/firmware/ui/FwUpdatePanel.cpp" line="+27"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+173"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="-172"/>
        <source>下载并升级</source>
        <translation>Download and update</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>还有 %1 个更旧的版本</source>
        <translation>%1 older versions not shown</translation>
    </message>
    <message>
        <location line="+51"/>
        <source>设备处于 BootLoader，请选择型号后取列表</source>
        <translation>Device is in bootloader: choose the model to get the list</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>正在获取固件列表…</source>
        <translation>Getting firmware list…</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>当前</source>
        <translation>Current</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>可升级</source>
        <translation>Newer</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>降级</source>
        <translation>Older</translation>
    </message>
</context>
<context>
    <name>ImportChannel</name>
    <message>
        <location filename="../src/app/ImportChannel.cpp" line="+41"/>
        <source>回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>回放哪个通道：</source>
        <translation>Channel to play back:</translation>
    </message>
</context>
<context>
    <name>LanListener</name>
    <message>
        <location filename="../src/links/LanListener.cpp" line="+47"/>
        <source>无权限</source>
        <translation>no permission</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>被占用</source>
        <translation>in use</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>打不开</source>
        <translation>cannot open</translation>
    </message>
    <message>
        <location line="+123"/>
        <source>LAN 监听 %1 · 本机 %2</source>
        <translation>LAN listening %1 · local %2</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>(未取到)</source>
        <translation>(unknown)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>LAN 监听 %1 失败：端口 %2 %3（%4）</source>
        <translation>LAN listening %1 failed: port %2 %3 (%4)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>LAN 监听 %1</source>
        <translation>LAN listening %1</translation>
    </message>
</context>
<context>
    <name>LanTarget</name>
    <message>
        <location filename="../tools/LanTarget.cpp" line="+230"/>
        <source>LAN 监听失败：端口 %1 %2（%3）</source>
        <translation>LAN listening failed: port %1 %2 (%3)</translation>
    </message>
</context>
<context>
    <name>LeftPanel</name>
    <message>
        <location filename="../src/views/LeftPanel.cpp" line="+33"/>
        <source>…</source>
        <translation>…</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>＋</source>
        <translation>＋</translation>
    </message>
    <message>
        <location line="+153"/>
        <source>刷新设备</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>断开设备</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>连接设备</source>
        <translation>Connect</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>AC 耦合</source>
        <translation>AC coupling</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>DC 耦合</source>
        <translation>DC coupling</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>开始记录</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>加载…</source>
        <translation>Load…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>导出窗口</source>
        <translation>Export window</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>添加</source>
        <translation>Add</translation>
    </message>
</context>
<context>
    <name>LeftPanelLayout</name>
    <message>
        <location filename="../src/views/LeftPanelLayout.cpp" line="+262"/>
        <source>设备管理</source>
        <translation>Devices</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>(未命名)</source>
        <translation>(unnamed)</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>通道设置</source>
        <translation>Channels</translation>
    </message>
    <message>
        <location line="-214"/>
        <location line="+224"/>
        <source>量程</source>
        <translation>Volts/div</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>DC 耦合</source>
        <translation>DC coupling</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>AC 耦合</source>
        <translation>AC coupling</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>时基设置</source>
        <translation>Timebase</translation>
    </message>
    <message>
        <location line="-246"/>
        <location line="+247"/>
        <source>时基</source>
        <translation>Time/div</translation>
    </message>
    <message>
        <location line="-246"/>
        <location line="+251"/>
        <source>采样率</source>
        <translation>Sample rate</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>光标测量</source>
        <translation>Cursors</translation>
    </message>
    <message>
        <location line="-255"/>
        <location line="+256"/>
        <location line="+8"/>
        <location line="+16"/>
        <location line="+25"/>
        <location line="+11"/>
        <source>源</source>
        <translation>Source</translation>
    </message>
    <message>
        <location line="-315"/>
        <location line="+257"/>
        <location line="+8"/>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.h" line="+86"/>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.cpp" line="-3"/>
        <source>触发设置</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.h" line="-12"/>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>单次</source>
        <translation>Single</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.cpp" line="-261"/>
        <location line="+266"/>
        <source>边沿</source>
        <translation>Edge</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.h" line="+3"/>
        <source>上升</source>
        <translation>Rising</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>下降</source>
        <translation>Falling</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>双沿</source>
        <translation>Both</translation>
    </message>
    <message>
        <location filename="../src/views/LeftPanelLayout.cpp" line="-271"/>
        <location line="+273"/>
        <source>触发电平</source>
        <translation>Trigger level</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>测量</source>
        <translation>Measure</translation>
    </message>
    <message>
        <location line="-269"/>
        <location line="+274"/>
        <source>峰峰值</source>
        <translation>Peak-to-peak</translation>
    </message>
    <message>
        <location line="-273"/>
        <location line="+276"/>
        <source>平均值</source>
        <translation>Mean</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>溢出检测</source>
        <translation>Limits</translation>
    </message>
    <message>
        <location line="-292"/>
        <location line="+295"/>
        <source>上限</source>
        <translation>Upper</translation>
    </message>
    <message>
        <location line="-294"/>
        <location line="+296"/>
        <source>下限</source>
        <translation>Lower</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>记录波形</source>
        <translation>Recording</translation>
    </message>
    <message>
        <location line="-299"/>
        <location line="+303"/>
        <source>目录</source>
        <translation>Folder</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>(默认)</source>
        <translation>(default)</translation>
    </message>
    <message>
        <location line="-304"/>
        <location line="+311"/>
        <source>回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>(未加载)</source>
        <translation>(none loaded)</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>合成通道</source>
        <translation>Math channel</translation>
    </message>
    <message>
        <location line="-360"/>
        <location line="+361"/>
        <source>源 A</source>
        <translation>Source A</translation>
    </message>
    <message>
        <location line="-362"/>
        <location line="+367"/>
        <source>运算</source>
        <translation>Operation</translation>
    </message>
    <message>
        <location line="-365"/>
        <location line="+367"/>
        <source>源 B</source>
        <translation>Source B</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>XY 点阵</source>
        <translation>XY plot</translation>
    </message>
    <message>
        <location line="-374"/>
        <location line="+375"/>
        <source>源 X</source>
        <translation>Source X</translation>
    </message>
    <message>
        <location line="-374"/>
        <location line="+376"/>
        <source>源 Y</source>
        <translation>Source Y</translation>
    </message>
</context>
<context>
    <name>LevelLimits</name>
    <message>
        <location filename="../src/model/LevelLimits.cpp" line="+156"/>
        <source>上限 %1</source>
        <translation>Upper %1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>下限 %1</source>
        <translation>Lower %1</translation>
    </message>
</context>
<context>
    <name>LogPlotView</name>
    <message>
        <location filename="../src/logging/ui/LogPlotView.cpp" line="+52"/>
        <source>没有记录</source>
        <translation>No data logged</translation>
    </message>
</context>
<context>
    <name>LogSetup</name>
    <message>
        <location filename="../src/logging/LogSetup.cpp" line="+116"/>
        <source>请至少选一个测量</source>
        <translation>Choose at least one measurement</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>不认识的测量</source>
        <translation>Unknown measurement</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>间隔应在 0.1 到 86400 秒之间</source>
        <translation>The interval must be between 0.1 and 86400 seconds</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>SQLite 文件和 MQTT 至少选一个</source>
        <translation>Choose a SQLite file, MQTT or both</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请选择记录文件</source>
        <translation>Choose a log file</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>MQTT 地址应为 主机:端口</source>
        <translation>The MQTT address must be host:port</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>MQTT 主题前缀不能含 + # 或空层级</source>
        <translation>The MQTT topic prefix cannot hold +, # or empty levels</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请输入 MQTT 密码</source>
        <translation>Enter the MQTT password</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>客户端证书和私钥要一起填</source>
        <translation>Give the client certificate together with its key</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>客户端证书要和 CA 证书（TLS）一起用</source>
        <translation>A client certificate needs a CA file (TLS)</translation>
    </message>
</context>
<context>
    <name>LogSetupDialog</name>
    <message>
        <location filename="../src/logging/ui/LogSetupDialog.cpp" line="+36"/>
        <source>记录测量</source>
        <translation>Log measurements</translation>
    </message>
    <message>
        <location line="+27"/>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>写入 SQLite 文件</source>
        <translation>Write to a SQLite file</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+9"/>
        <source>记录文件</source>
        <translation>Log file</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>发布到 MQTT</source>
        <translation>Publish to MQTT</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>不用 TLS 时留空</source>
        <translation>Empty: no TLS</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>可不填</source>
        <translation>Optional</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>服务器</source>
        <translation>Broker</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>主题前缀</source>
        <translation>Topic prefix</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>用户名</source>
        <translation>User</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>CA 证书</source>
        <translation>CA certificate</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>客户端证书</source>
        <translation>Client certificate</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>客户端私钥</source>
        <translation>Client key</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>仪器</source>
        <translation>Instruments</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>测量</source>
        <translation>Measurements</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>间隔</source>
        <translation>Every</translation>
    </message>
    <message>
        <location line="+72"/>
        <source>请至少选一台仪器</source>
        <translation>Choose at least one instrument</translation>
    </message>
</context>
<context>
    <name>LongPlayback</name>
    <message>
        <location filename="../src/record/LongPlayback.cpp" line="+63"/>
        <source>%1（已读 %2%）</source>
        <translation>%1 (%2% read)</translation>
    </message>
</context>
<context>
    <name>LongRuns</name>
    <message>
        <location filename="../src/app/LongRuns.cpp" line="+128"/>
        <source>停止记录测量</source>
        <translation>Stop logging measurements</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>记录测量…</source>
        <translation>Log measurements…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>查看测量记录…</source>
        <translation>Measurement log…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>分段记录</source>
        <translation>Split recordings</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>不分段</source>
        <translation>Do not split</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>每 %1 GB</source>
        <translation>Every %1 GB</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>每 %1 MB</source>
        <translation>Every %1 MB</translation>
    </message>
    <message>
        <location line="+65"/>
        <source>无法开始记录测量：%1</source>
        <translation>Cannot start the measurement log: %1</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>MQTT 密码未能存入钥匙串，只用于这次记录</source>
        <translation>The MQTT password could not be kept in the keyring; it is used for this log only</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>正在记录测量：%1</source>
        <translation>Logging measurements: %1</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>测量记录已停止：%1（%2 个值）</source>
        <translation>Measurement log stopped: %1 (%2 values)</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>测量记录写入失败，已停止：%1</source>
        <translation>Writing the measurement log failed, stopped: %1</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>MQTT 已连接</source>
        <translation>MQTT connected</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>MQTT 拒绝连接：%1</source>
        <translation>MQTT refused the connection: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>MQTT 暂时连不上，数值先存在本地：%1</source>
        <translation>MQTT unreachable for now, values wait on disk: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>MQTT 本地缓存已满，已丢弃最早的 %1 个值</source>
        <translation>MQTT spool full: the oldest %1 values were dropped</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>测量只发布到 MQTT，没有写入 SQLite 文件，无法查看</source>
        <translation>Measurements went to MQTT only; there is no SQLite file to show</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>还没有测量记录</source>
        <translation>No measurement log yet</translation>
    </message>
</context>
<context>
    <name>MainFrame</name>
    <message>
        <location filename="../src/app/RecordingController.cpp" line="+23"/>
        <source>正在加载记录…</source>
        <translation>Loading recording…</translation>
    </message>
    <message>
        <location filename="../src/app/MainFrame.cpp" line="+299"/>
        <location line="+54"/>
        <location line="+511"/>
        <source>请先关闭升级页</source>
        <translation>Close the firmware page first</translation>
    </message>
    <message>
        <location line="-524"/>
        <location line="+5"/>
        <source>设备地址无效</source>
        <translation>Invalid device address</translation>
    </message>
    <message>
        <location filename="../src/app/DeviceTabsController.cpp" line="+194"/>
        <source>正在连接设备</source>
        <translation>Connecting to device</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设备离线，恢复后自动重连</source>
        <translation>Device offline, reconnects when it is back</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>设备 %1</source>
        <translation>Device %1</translation>
    </message>
    <message>
        <location line="-68"/>
        <source>局域网（%1）</source>
        <translation>LAN (%1)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>同一设备已在%1打开，这个标签已合并</source>
        <translation>The same device is already open on %1; this tab was merged</translation>
    </message>
    <message>
        <location filename="../src/app/RecordingController.cpp" line="+58"/>
        <source>选择记录文件夹</source>
        <translation>Choose the recording folder</translation>
    </message>
    <message>
        <location line="+88"/>
        <source>记录波形 (*.csv *.wav *.sr);;所有文件 (*.*)</source>
        <translation>Recordings (*.csv *.wav *.sr);;All files (*.*)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>记录波形 (*.csv);;所有文件 (*.*)</source>
        <translation>Recordings (*.csv);;All files (*.*)</translation>
    </message>
    <message>
        <location line="+57"/>
        <source>WAV 音频 (*.wav)</source>
        <translation>WAV audio (*.wav)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>sigrok 会话 (*.sr)</source>
        <translation>sigrok session (*.sr)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>记录波形 (*.csv)</source>
        <translation>Recording (*.csv)</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>已导出: %1</source>
        <translation>Exported: %1</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>写 PNG 失败（0x00000001）：%1</source>
        <translation>Writing PNG failed (0x00000001): %1</translation>
    </message>
</context>
<context>
    <name>Measure</name>
    <message>
        <location filename="../src/model/Measure.cpp" line="+109"/>
        <source>光标A</source>
        <translation>Cursor A</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>光标B</source>
        <translation>Cursor B</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>%1 光标A</source>
        <translation>%1 cursor A</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 光标B</source>
        <translation>%1 cursor B</translation>
    </message>
</context>
<context>
    <name>MeasureBar</name>
    <message>
        <location filename="../src/views/MeasureBar.cpp" line="+100"/>
        <location line="+95"/>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
    <message>
        <location line="-103"/>
        <source>记录中 %1 点</source>
        <translation>Recording %1 pts</translation>
    </message>
</context>
<context>
    <name>MeasurementLogDialog</name>
    <message>
        <location filename="../src/logging/ui/MeasurementLogDialog.cpp" line="+28"/>
        <source>记录测量</source>
        <translation>Measurement log</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>到</source>
        <translation>To</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>无法打开记录：%1</source>
        <translation>Cannot open the log: %1</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <location line="+66"/>
        <source>没有记录</source>
        <translation>No data logged</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 个值</source>
        <translation>%1 values</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>已导出：%1</source>
        <translation>Exported: %1</translation>
    </message>
</context>
<context>
    <name>MeasurementLogger</name>
    <message>
        <location filename="../src/logging/MeasurementLogger.cpp" line="+21"/>
        <source>没有可写入的地方：既没有 SQLite 文件也没有 MQTT 代理</source>
        <translation>nothing to log into: no SQLite file and no MQTT broker</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>无法打开测量记录 %1：%2</source>
        <translation>cannot open the log %1: %2</translation>
    </message>
</context>
<context>
    <name>MeasurementStore</name>
    <message>
        <location filename="../src/logging/MeasurementStore.cpp" line="+77"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>没有数据库</source>
        <translation>no database</translation>
    </message>
    <message>
        <location line="+214"/>
        <source>无法创建 %1</source>
        <translation>cannot create %1</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>无法写入 %1</source>
        <translation>cannot write %1</translation>
    </message>
</context>
<context>
    <name>MqttPublisher</name>
    <message>
        <location filename="../src/logging/MqttPublisher.cpp" line="+35"/>
        <source>代理拒绝了用户名或密码</source>
        <translation>the broker refused the user name or password</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>代理拒绝了用户名或密码（未授权）</source>
        <translation>the broker refused the user name or password (not authorised)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>代理拒绝了连接：%1</source>
        <translation>the broker refused the connection: %1</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>主题前缀为空</source>
        <translation>the topic prefix is empty</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>主题前缀不能含“+”或“#”</source>
        <translation>a topic prefix may not hold &quot;+&quot; or &quot;#&quot;</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>主题前缀不能以“/”结尾</source>
        <translation>a topic prefix does not end with &quot;/&quot;</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>主题前缀不是 UTF-8</source>
        <translation>the topic prefix is not UTF-8</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>无法打开 MQTT 缓存 %1：%2</source>
        <translation>cannot open the MQTT spool %1: %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>无法创建唤醒信号</source>
        <translation>cannot create the wake signal</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>无法创建 MQTT 客户端</source>
        <translation>cannot make an MQTT client</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>MQTT 用户名无效</source>
        <translation>bad MQTT user name</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>客户端证书和密钥须同时给出</source>
        <translation>a client certificate needs its key, and a key its certificate</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>无法使用 TLS 文件（%1）：%2</source>
        <translation>cannot use the TLS files (%1): %2</translation>
    </message>
    <message>
        <location line="+112"/>
        <source>与 %1 的 TLS 握手失败（代理的证书是否由 %2 签发、发给 %1？）</source>
        <translation>TLS handshake with %1 failed (is the broker&apos;s certificate signed by %2 and made out to %1?)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>与 %1 的 TLS 握手失败（代理结束了握手：它是否要求客户端证书和私钥？）</source>
        <translation>TLS handshake with %1 failed (the broker ended the handshake: does it want a client certificate and its key?)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>与 %1 的 TLS 握手失败（代理结束了握手：它是否信任客户端证书 %2？）</source>
        <translation>TLS handshake with %1 failed (the broker ended the handshake: does it trust the client certificate %2?)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+66"/>
        <location line="+70"/>
        <source>无法连接 MQTT 代理 %1:%2：%3</source>
        <translation>cannot reach the MQTT broker %1:%2: %3</translation>
    </message>
    <message>
        <location line="-1"/>
        <source>与 MQTT 代理 %1:%2 的连接断开：%3</source>
        <translation>lost the MQTT broker %1:%2: %3</translation>
    </message>
</context>
<context>
    <name>MqttSpool</name>
    <message>
        <location filename="../src/logging/MqttSpool.cpp" line="+25"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>没有缓存</source>
        <translation>no spool</translation>
    </message>
</context>
<context>
    <name>PagePaint</name>
    <message>
        <location filename="../src/views/PagePaint.cpp" line="+108"/>
        <source>操作太频繁，请 %1 秒后重试</source>
        <translation>Too many requests, retry in %1 s</translation>
    </message>
</context>
<context>
    <name>PanelState</name>
    <message>
        <location filename="../src/app/PanelState.cpp" line="+49"/>
        <source>正在加载 %1…</source>
        <translation>Loading %1…</translation>
    </message>
</context>
<context>
    <name>PlaybackLoader</name>
    <message>
        <location filename="../src/record/PlaybackLoader.cpp" line="+24"/>
        <source>无法读取文件</source>
        <translation>Cannot read the file</translation>
    </message>
</context>
<context>
    <name>QuantityText</name>
    <message>
        <location filename="../src/analysis/QuantityText.cpp" line="+13"/>
        <source>频率</source>
        <translation>Frequency</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>周期</source>
        <translation>Period</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>占空比</source>
        <translation>Duty cycle</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>峰峰值</source>
        <translation>Peak-to-peak</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>最小值</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最大值</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>平均值</source>
        <translation>Mean</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>有效值</source>
        <translation>RMS</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>交流有效值</source>
        <translation>AC RMS</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>顶值</source>
        <translation>Top</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>底值</source>
        <translation>Base</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>幅度</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>上升时间</source>
        <translation>Rise time</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>下降时间</source>
        <translation>Fall time</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>正脉宽</source>
        <translation>Positive width</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>负脉宽</source>
        <translation>Negative width</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>过冲</source>
        <translation>Overshoot</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>下冲</source>
        <translation>Undershoot</translation>
    </message>
</context>
<context>
    <name>RechargePanel</name>
    <message>
        <location filename="../src/cloud/ui/RechargePanel.cpp" line="+54"/>
        <source>正在提交…</source>
        <translation>Submitting…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已提交，等待核对（工作日 24 小时内到账）</source>
        <translation>Submitted, awaiting review (credited within 24 h on working days)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>该金额已有一条待确认申请，请等核对</source>
        <translation>A request for this amount is already pending review</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>提交失败，请稍后重试</source>
        <translation>Submission failed, try again later</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>提交超时，请稍后重试或联系客服</source>
        <translation>Submission timed out, try again later or contact support</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>已入账</source>
        <translation>Credited</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>已驳回</source>
        <translation>Rejected</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>已过期</source>
        <translation>Expired</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>待确认</source>
        <translation>Pending</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>最近一条：%1 · %2 · %3</source>
        <translation>Latest: %1 · %2 · %3</translation>
    </message>
    <message>
        <location line="+71"/>
        <source>收款码图片缺失</source>
        <translation>Payment code image missing</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>充值</source>
        <translation>Top up</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>余额 %1</source>
        <translation>Balance %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>充值金额</source>
        <translation>Amount</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>付款渠道</source>
        <translation>Payment method</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>交易单号（选填）</source>
        <translation>Transaction no. (optional)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>提交≠到账：人工核对通过后余额才会增加，通常工作日 24 小时内到账。</source>
        <translation>Submitted ≠ credited: the balance grows once the payment is checked by hand, usually within 24 h on working days.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>请按所选金额付款，付款备注请填账号：%1</source>
        <translation>Pay the chosen amount with your account in the payment note: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>客服微信：%1</source>
        <translation>Support WeChat: %1</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>支付宝</source>
        <translation>Alipay</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>微信</source>
        <translation>WeChat</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>我已完成支付</source>
        <translation>I have paid</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>刷新余额</source>
        <translation>Refresh balance</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>订阅</source>
        <translation>Subscribe</translation>
    </message>
</context>
<context>
    <name>RecordNotice</name>
    <message>
        <location filename="../src/tabs/Recording.h" line="+27"/>
        <source>设备未就绪，请等连接完成</source>
        <translation>Device not ready, wait for the connection</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>没有可用通道</source>
        <translation>No channel available</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无法创建记录文件</source>
        <translation>Cannot create the recording file</translation>
    </message>
</context>
<context>
    <name>Recording</name>
    <message>
        <location filename="../src/tabs/Recording.cpp" line="+32"/>
        <source>记录已保存: %1 (%2 点) 共 %3 段</source>
        <translation>Recording saved: %1 (%2 pts) in %3 parts</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>记录写入失败，已停止: %1 (%2 点) 共 %3 段</source>
        <translation>Recording write failed, stopped: %1 (%2 pts) in %3 parts</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>记录已保存: %1 (%2 点)</source>
        <translation>Recording saved: %1 (%2 pts)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>记录写入失败，已停止: %1 (%2 点)</source>
        <translation>Recording write failed, stopped: %1 (%2 pts)</translation>
    </message>
</context>
<context>
    <name>References</name>
    <message>
        <location filename="../src/tabs/References.cpp" line="+182"/>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>文件中没有波形</source>
        <translation>No waveform in the file</translation>
    </message>
</context>
<context>
    <name>RendezvousClient</name>
    <message>
        <location filename="../src/links/RendezvousClient.cpp" line="+19"/>
        <source>服务中转无应答（设备不在线）</source>
        <translation>Relay not answering (device offline)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>设备不在线（服务器没有回地址）</source>
        <translation>Device offline (server sent no address)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <location line="+140"/>
        <source>找不到服务器（%1）</source>
        <translation>Server not found (%1)</translation>
    </message>
</context>
<context>
    <name>Screenshot</name>
    <message>
        <location filename="../src/record/ui/Screenshot.cpp" line="+23"/>
        <source>窗口无效，截图没有做</source>
        <translation>No window, screenshot not taken</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>窗口还没有可截的内容</source>
        <translation>Window has nothing to capture yet</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>创建内存位图失败</source>
        <translation>Creating the bitmap failed</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>写 PNG 失败（%1）：%2</source>
        <translation>Writing PNG failed (%1): %2</translation>
    </message>
</context>
<context>
    <name>ScriptInstrument</name>
    <message>
        <location filename="../src/interop/ScriptInstrument.cpp" line="+49"/>
        <source>没有给出串口路径</source>
        <translation>no serial port path given</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>无法把 %1 用作端口</source>
        <translation>cannot use %1 as a port</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>无法打开 %1：%2</source>
        <translation>cannot open %1: %2</translation>
    </message>
    <message>
        <location line="+34"/>
        <source>设备已关闭</source>
        <translation>the instrument is closed</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 未连接</source>
        <translation>%1 is not connected</translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+64"/>
        <location line="+27"/>
        <source>无法向 %1 发送</source>
        <translation>cannot send to %1</translation>
    </message>
    <message>
        <location line="-38"/>
        <source>%1 mV/div 不是设备的量程</source>
        <translation>%1 mV/div is not a range of the instrument</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>通道 %1 未显示</source>
        <translation>channel %1 is not shown</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>%1 未及时上报新量程</source>
        <translation>%1 did not report the new range in time</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 未能调到 %2 mV/div</source>
        <translation>%1 did not reach %2 mV/div</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>采样间隔须为正的微秒数</source>
        <translation>the sample interval must be a positive number of microseconds</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>%1 没有 %2 us 的采样间隔</source>
        <translation>%1 has no sample interval of %2 us</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>触发源 %1 不是显示的通道</source>
        <translation>trigger source %1 is not a shown channel</translation>
    </message>
</context>
<context>
    <name>SerialTransport</name>
    <message>
        <location filename="../src/links/SerialTransport.cpp" line="+59"/>
        <source>没有错误</source>
        <translation>no error</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>没有端口名</source>
        <translation>no port name</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>没有这个端口</source>
        <translation>no such port</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>端口被占用（另一个程序正在使用）</source>
        <translation>the port is busy (another program holds it)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>没有打开端口的权限</source>
        <translation>no permission to open the port</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>不是串口</source>
        <translation>not a serial port</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>无法打开端口</source>
        <translation>the port cannot be opened</translation>
    </message>
</context>
<context>
    <name>SessionFile</name>
    <message>
        <location filename="../src/session/SessionFile.cpp" line="+176"/>
        <source>会话文件已损坏：%1</source>
        <translation>Session file damaged: %1</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>不是有效的 JSON</source>
        <translation>not valid JSON</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>不是 Scope 会话文件</source>
        <translation>Not a Scope session file</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>会话文件版本 %1 比本程序新（本程序读取版本 %2），请更新 Scope</source>
        <translation>Session file version %1 is newer than this program reads (%2). Please update Scope.</translation>
    </message>
</context>
<context>
    <name>SettingsPanel</name>
    <message>
        <location filename="../src/cloud/ui/SettingsPanel.cpp" line="+72"/>
        <source>未登录</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+125"/>
        <source>登录中…</source>
        <translation>Logging in…</translation>
    </message>
    <message>
        <location line="-123"/>
        <source>已登录（云上 %1 台设备）</source>
        <translation>Logged in (%1 cloud devices)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>账号或密码错误</source>
        <translation>Wrong account or password</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>找不到服务器</source>
        <translation>Server not found</translation>
    </message>
    <message>
        <location line="+78"/>
        <source>语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>账号</source>
        <translation>Account</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>退出登录</source>
        <translation>Log out</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>充值</source>
        <translation>Top up</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>余额 %1</source>
        <translation>Balance %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>服务网址 %1</source>
        <translation>Service site %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>系统密钥环不可用：密码只在本次运行中保留，不会保存。</source>
        <translation>No system keyring: the password is kept for this session only, never saved.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>下次启动时生效</source>
        <translation>Applies at the next start</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>无法打开浏览器，网址已复制：%1</source>
        <translation>Cannot open a browser, address copied: %1</translation>
    </message>
</context>
<context>
    <name>SigrokError</name>
    <message>
        <location filename="../src/interop/SigrokSession.h" line="+24"/>
        <source>不是 sigrok 会话文件（缺少 version 或 metadata）</source>
        <translation>Not a sigrok session (no version or metadata)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>sigrok 会话文件版本不支持</source>
        <translation>Unsupported sigrok session version</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>sigrok 会话的 metadata 读不懂</source>
        <translation>Unreadable sigrok session metadata</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>sigrok 会话里没有模拟通道</source>
        <translation>No analog channel in the sigrok session</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>文件里没有这个通道</source>
        <translation>No such channel in the file</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>sigrok 数据块大小不对（不是 4 字节的整数倍）</source>
        <translation>Bad sigrok chunk size (not a multiple of 4 bytes)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>sigrok 会话里没有这个通道的数据</source>
        <translation>No data for this channel in the sigrok session</translation>
    </message>
</context>
<context>
    <name>SqliteFile</name>
    <message>
        <location filename="../src/logging/SqliteFile.cpp" line="+14"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>没有数据库</source>
        <translation>no database</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>SQLite 出错</source>
        <translation>SQLite error</translation>
    </message>
</context>
<context>
    <name>StatsTable</name>
    <message>
        <location filename="../src/views/StatsTable.cpp" line="+21"/>
        <source>测量</source>
        <translation>Measurement</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>当前</source>
        <translation>Last</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>次数</source>
        <translation>Count</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>StatusBarView</name>
    <message>
        <location filename="../src/app/StatusBarView.cpp" line="+46"/>
        <source>诊断</source>
        <translation>Diagnostics</translation>
    </message>
</context>
<context>
    <name>StatusText</name>
    <message>
        <location filename="../src/model/StatusText.cpp" line="+31"/>
        <source>采样率: %1    |    运行状态: %2    |    触发状态: %3</source>
        <translation>Sample rate: %1    |    Run: %2    |    Trigger: %3</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>正在采集</source>
        <translation>Acquiring</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>已触发</source>
        <translation>Triggered</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>&lt;波形数据&gt;</source>
        <translation>&lt;waveform data&gt;</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>A=%1 I=%2 CH=%3 帧=%4 D=%5 点=%6 坏=%7 异常=%8</source>
        <translation>A=%1 I=%2 CH=%3 frames=%4 D=%5 pts=%6 bad=%7 anomalies=%8</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+13"/>
        <source>步%1 发%2 收%3</source>
        <translation>step%1 tx%2 rx%3</translation>
    </message>
</context>
<context>
    <name>SubscribePanel</name>
    <message>
        <location filename="../src/cloud/ui/SubscribePanel.cpp" line="+52"/>
        <source>正在购买…</source>
        <translation>Purchasing…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>余额不足，请先充值</source>
        <translation>Balance too low, top up first</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>购买成功，有效期已顺延</source>
        <translation>Purchased, validity extended</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>购买失败，请稍后重试</source>
        <translation>Purchase failed, try again later</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>购买超时，请稍后重试</source>
        <translation>Purchase timed out, try again later</translation>
    </message>
    <message>
        <location line="+73"/>
        <source>订阅</source>
        <translation>Subscribe</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>余额 %1</source>
        <translation>Balance %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>计划</source>
        <translation>Plan</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>购买后有效期从当前到期日顺延，费用从余额扣除。</source>
        <translation>A purchase extends the current expiry date; the price comes off the balance.</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>购买</source>
        <translation>Buy</translation>
    </message>
    <message>
        <location filename="../src/cloud/ui/SubscribePanel.h" line="+39"/>
        <source>P2P 年费 ¥10</source>
        <translation>P2P yearly ¥10</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>PSP 包月 ¥10</source>
        <translation>PSP monthly ¥10</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>PSP 包年（含 P2P）¥100</source>
        <translation>PSP yearly (incl. P2P) ¥100</translation>
    </message>
</context>
<context>
    <name>TabAnalysis</name>
    <message>
        <location filename="../src/analysis/TabAnalysis.h" line="+60"/>
        <source>（概要）</source>
        <translation> (summary)</translation>
    </message>
</context>
<context>
    <name>TabMeasure</name>
    <message>
        <location filename="../src/tabs/TabMeasure.cpp" line="+112"/>
        <source>%1 占空比</source>
        <translation>%1 duty</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 频率</source>
        <translation>%1 freq</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>%1 峰峰值</source>
        <translation>%1 Vpp</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1 平均值</source>
        <translation>%1 mean</translation>
    </message>
</context>
<context>
    <name>TabStripView</name>
    <message>
        <location filename="../src/app/TabStripView.cpp" line="+79"/>
        <source>复合设备</source>
        <translation>Composite</translation>
    </message>
</context>
<context>
    <name>TopBarView</name>
    <message>
        <location filename="../src/views/TopBarView.cpp" line="+62"/>
        <source>未登录</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>正在登录…</source>
        <translation>Logging in…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已登录 · %1 台设备</source>
        <translation>Logged in · %1 devices</translation>
    </message>
</context>
<context>
    <name>UsbProbe</name>
    <message>
        <location filename="../src/links/UsbProbe.cpp" line="+145"/>
        <source>%1 被占用</source>
        <translation>%1 in use</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <location line="+76"/>
        <source>设备地址无效</source>
        <translation>Invalid device address</translation>
    </message>
</context>
<context>
    <name>WavError</name>
    <message>
        <location filename="../src/interop/WavFile.h" line="+25"/>
        <source>不是 WAV 文件（缺少 RIFF/WAVE 头）</source>
        <translation>Not a WAV file (no RIFF/WAVE header)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>WAV 块大小不对</source>
        <translation>Bad WAV chunk size</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>WAV 缺少 fmt 块</source>
        <translation>WAV has no fmt chunk</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>WAV 采样格式不支持（只读 PCM 8/16/24/32 位和 float32）</source>
        <translation>Unsupported WAV sample format (PCM 8/16/24/32-bit and float32 only)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>WAV 缺少 data 块</source>
        <translation>WAV has no data chunk</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>文件里没有这个通道</source>
        <translation>No such channel in the file</translation>
    </message>
</context>
<context>
    <name>WorkKeeper</name>
    <message>
        <location filename="../src/app/WorkKeeper.cpp" line="+21"/>
        <source>Scope 会话 (*.json)</source>
        <translation>Scope session (*.json)</translation>
    </message>
    <message>
        <location line="+243"/>
        <source>没有可存的波形</source>
        <translation>No waveform to save</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+23"/>
        <source>参考已满（R1…R4），请先删除一个</source>
        <translation>All references (R1…R4) are in use: delete one first</translation>
    </message>
    <message>
        <location line="-20"/>
        <source>已存为 %1</source>
        <translation>Saved as %1</translation>
    </message>
    <message>
        <location line="+171"/>
        <source>恢复上次的会话？</source>
        <translation>Restore the last session?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>以后不再询问</source>
        <translation>Don&apos;t ask again</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>存为参考</source>
        <translation>Save as reference</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+6"/>
        <source>载入参考</source>
        <translation>Load reference</translation>
    </message>
    <message>
        <location line="-2"/>
        <location line="+3"/>
        <source>录制 (*.csv)</source>
        <translation>Recordings (*.csv)</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <location line="+14"/>
        <location line="+8"/>
        <source>保存会话</source>
        <translation>Save session</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+6"/>
        <source>打开会话</source>
        <translation>Open session</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>恢复默认</source>
        <translation>Restore defaults</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已恢复默认设置</source>
        <translation>Default settings restored</translation>
    </message>
</context>
<context>
    <name>ZipError</name>
    <message>
        <location filename="../src/interop/Zip.h" line="+65"/>
        <source>zip 目录读不懂</source>
        <translation>Unreadable zip directory</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>zip 条目名不安全（含 /.. 或绝对路径）</source>
        <translation>Unsafe zip entry name (/.. or absolute path)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>zip 条目的压缩方式不支持</source>
        <translation>Unsupported zip compression</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>zip 条目解压后超出标明的大小</source>
        <translation>Zip entry larger than stated</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>zip 文件疑似压缩炸弹（解压后过大或条目重叠）</source>
        <translation>Zip looks like a zip bomb (too large or overlapping entries)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>zip 条目损坏（解压失败或校验和不符）</source>
        <translation>Damaged zip entry (inflate or checksum failed)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/app/main.cpp" line="+194"/>
        <source>部署文件有误，详见日志</source>
        <translation>Deployment file has errors, see the log</translation>
    </message>
</context>
</TS>
