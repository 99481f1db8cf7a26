<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>scopectl</name>
    <message>
        <source>interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>password: </source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>%1: wrong account or password</source>
        <translation>%1：账号或密码错误</translation>
    </message>
    <message>
        <source>%1: too frequent, the server asks to wait %2 s</source>
        <translation>%1：操作太频繁，服务器要求等待 %2 秒</translation>
    </message>
    <message>
        <source>%1: no answer from the account server</source>
        <translation>%1：账号服务器无应答</translation>
    </message>
    <message>
        <source>unknown subcommand "%1" (login, recharge-status, recharge, purchase)</source>
        <translation>未知子命令“%1”（可用 login、recharge-status、recharge、purchase）</translation>
    </message>
    <message>
        <source>unknown option %1 (the password is read from standard input)</source>
        <translation>未知选项 %1（密码从标准输入读取）</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>未知选项 %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>--tel is required</source>
        <translation>必须给出 --tel</translation>
    </message>
    <message>
        <source>recharge needs --amount FEN (above 0) and --channel 1|2</source>
        <translation>recharge 需要 --amount 分（大于 0）和 --channel 1|2</translation>
    </message>
    <message>
        <source>purchase needs --device ID (above 0) and --plan 1|2|3</source>
        <translation>purchase 需要 --device ID（大于 0）和 --plan 1|2|3</translation>
    </message>
    <message>
        <source>server "%1" is not HOST:PORT</source>
        <translation>服务器“%1”不是 HOST:PORT</translation>
    </message>
    <message>
        <source>the deployment settings name no account server or token</source>
        <translation>部署设置中没有账号服务器或令牌</translation>
    </message>
    <message>
        <source>no password given on standard input</source>
        <translation>标准输入没有给出密码</translation>
    </message>
    <message>
        <source>no result from the account server in time</source>
        <translation>账号服务器未及时返回结果</translation>
    </message>
    <message>
        <source>--out needs a file name (- for standard output)</source>
        <translation>--out 需要文件名（- 表示标准输出）</translation>
    </message>
    <message>
        <source>no folder %1 for %2</source>
        <translation>没有文件夹 %1，无法写入 %2</translation>
    </message>
    <message>
        <source>interrupted before the capture started; no file written</source>
        <translation>采集开始前已中断，未写文件</translation>
    </message>
    <message>
        <source>%1 was disconnected before the capture started</source>
        <translation>%1 在采集开始前断开</translation>
    </message>
    <message>
        <source>%1 did not report its ranges and sample interval in time</source>
        <translation>%1 未及时上报量程和采样间隔</translation>
    </message>
    <message>
        <source>channel %1 (CH%2) is not shown: %3 shows 1 channel, counted from 0</source>
        <translation>通道 %1（CH%2）未显示：%3 显示 1 个通道，从 0 计数</translation>
    </message>
    <message>
        <source>channel %1 (CH%2) is not shown: %3 shows %4 channels, counted from 0</source>
        <translation>通道 %1（CH%2）未显示：%3 显示 %4 个通道，从 0 计数</translation>
    </message>
    <message>
        <source>cannot create the recording file %1</source>
        <translation>无法创建录制文件 %1</translation>
    </message>
    <message>
        <source>standard output</source>
        <translation>标准输出</translation>
    </message>
    <message>
        <source>no frame from %1 for %2</source>
        <translation>%1 已 %2 没有数据帧</translation>
    </message>
    <message>
        <source>%1 was disconnected during the capture</source>
        <translation>%1 在采集中断开</translation>
    </message>
    <message>
        <source>writing %1 failed</source>
        <translation>写入 %1 失败</translation>
    </message>
    <message>
        <source>interrupted: %1 holds %2 points in whole rows</source>
        <translation>已中断：%1 保存了 %2 点（整行）</translation>
    </message>
    <message>
        <source>%1 after %2 points (kept in %3)</source>
        <translation>%1，已采 %2 点（保存在 %3）</translation>
    </message>
    <message>
        <source>%1 points written to standard output</source>
        <translation>已向标准输出写入 %1 点</translation>
    </message>
    <message>
        <source>interrupted: standard output was closed</source>
        <translation>已中断：标准输出已关闭</translation>
    </message>
    <message>
        <source>cannot write to standard output</source>
        <translation>无法写入标准输出</translation>
    </message>
    <message>
        <source>--channel needs N (counted from 0: 0 is CH1) or a name such as CH2</source>
        <translation>--channel 需要 N（从 0 计数：0 为 CH1）或通道名如 CH2</translation>
    </message>
    <message>
        <source>--frames needs a positive number of frames</source>
        <translation>--frames 需要正整数帧数</translation>
    </message>
    <message>
        <source>%1 (usage: %2)</source>
        <translation>%1（用法：%2）</translation>
    </message>
    <message>
        <source>--steps needs a number from 1 to 1000000</source>
        <translation>--steps 需要 1 到 1000000 之间的数</translation>
    </message>
    <message>
        <source>unexpected argument "%1"</source>
        <translation>多余的参数“%1”</translation>
    </message>
    <message>
        <source>no FILE given</source>
        <translation>没有给出 FILE</translation>
    </message>
    <message>
        <source>no port given</source>
        <translation>没有给出端口</translation>
    </message>
    <message>
        <source>unknown port form "%1:"</source>
        <translation>未知端口形式“%1:”</translation>
    </message>
    <message>
        <source>serial ports are not supported</source>
        <translation>不支持串口</translation>
    </message>
    <message>
        <source>interrupted while connecting to %1</source>
        <translation>连接 %1 时已中断</translation>
    </message>
    <message>
        <source>cannot open %1</source>
        <translation>无法打开 %1</translation>
    </message>
    <message>
        <source>%1 answered, but not with an identity report</source>
        <translation>%1 有应答，但不是身份报告</translation>
    </message>
    <message>
        <source>no answer from %1: the device did not identify itself</source>
        <translation>%1 无应答：设备未上报身份</translation>
    </message>
    <message>
        <source>no such file: %1</source>
        <translation>没有这个文件：%1</translation>
    </message>
    <message>
        <source>interrupted; no file written</source>
        <translation>已中断，未写文件</translation>
    </message>
    <message>
        <source>channel %1 (CH%2) is not shown: %3 shows 1 channel</source>
        <translation>通道 %1（CH%2）未显示：%3 显示 1 个通道</translation>
    </message>
    <message>
        <source>channel %1 (CH%2) is not shown: %3 shows %4 channels</source>
        <translation>通道 %1（CH%2）未显示：%3 显示 %4 个通道</translation>
    </message>
    <message>
        <source>--format needs wav, sr or csv</source>
        <translation>--format 需要 wav、sr 或 csv</translation>
    </message>
    <message>
        <source>--out needs a file name</source>
        <translation>--out 需要文件名</translation>
    </message>
    <message>
        <source>--frames is for a PORT; a recording is exported whole</source>
        <translation>--frames 只用于端口，录制文件整个导出</translation>
    </message>
    <message>
        <source>cannot read back %1</source>
        <translation>无法读回 %1</translation>
    </message>
    <message>
        <source>--window needs rect, hann, hamming, blackman-harris or flattop</source>
        <translation>--window 需要 rect、hann、hamming、blackman-harris 或 flattop</translation>
    </message>
    <message>
        <source>--average needs a number of frames from 2 to 256</source>
        <translation>--average 需要 2 到 256 之间的帧数</translation>
    </message>
    <message>
        <source>unexpected "%1"</source>
        <translation>多余的“%1”</translation>
    </message>
    <message>
        <source>no SOURCE given</source>
        <translation>没有给出 SOURCE</translation>
    </message>
    <message>
        <source>--channel is required</source>
        <translation>必须给出 --channel</translation>
    </message>
    <message>
        <source>%1 gave fewer than two samples or no sample interval</source>
        <translation>%1 的采样点少于两个或没有采样间隔</translation>
    </message>
    <message>
        <source>cannot write %1</source>
        <translation>无法写入 %1</translation>
    </message>
    <message>
        <source>no answer from the firmware server within the timeout</source>
        <translation>升级服务器在超时前无应答</translation>
    </message>
    <message>
        <source>--server needs HOST:PORT</source>
        <translation>--server 需要 HOST:PORT</translation>
    </message>
    <message>
        <source>--board needs a board type number</source>
        <translation>--board 需要型号编号</translation>
    </message>
    <message>
        <source>board %1: %2</source>
        <translation>型号 %1：%2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>--out needs a file</source>
        <translation>--out 需要文件</translation>
    </message>
    <message>
        <source>board %1 has no firmware named "%2"</source>
        <translation>型号 %1 没有名为“%2”的固件</translation>
    </message>
    <message>
        <source>saved %1 bytes of %2 to %3 (MD5 %4)</source>
        <translation>已将 %2 的 %1 字节保存到 %3（MD5 %4）</translation>
    </message>
    <message>
        <source>--image needs a file</source>
        <translation>--image 需要文件</translation>
    </message>
    <message>
        <source>--version needs a version code (or -1 when unknown)</source>
        <translation>--version 需要版本号（未知时为 -1）</translation>
    </message>
    <message>
        <source>--md5 needs the image's MD5 as 32 hex digits</source>
        <translation>--md5 需要固件的 MD5（32 位十六进制）</translation>
    </message>
    <message>
        <source>--version needs a version code such as 1030000 or 1.3.0 (-1: unknown)</source>
        <translation>--version 需要版本号，如 1030000 或 1.3.0（-1：未知）</translation>
    </message>
    <message>
        <source>with --version -1 the image can only be checked with --md5 HEX</source>
        <translation>--version 为 -1 时只能用 --md5 HEX 校验固件</translation>
    </message>
    <message>
        <source>no image file %1</source>
        <translation>没有固件文件 %1</translation>
    </message>
    <message>
        <source>cannot read %1</source>
        <translation>无法读取 %1</translation>
    </message>
    <message>
        <source>%1 has MD5 %2, not %3: not flashed</source>
        <translation>%1 的 MD5 为 %2，不是 %3：未升级</translation>
    </message>
    <message>
        <source>the instrument does not tell its board type (it may be in its bootloader): give --board N or --md5 HEX</source>
        <translation>设备未上报型号（可能处于引导程序）：请给出 --board N 或 --md5 HEX</translation>
    </message>
    <message>
        <source>no answer from the firmware server</source>
        <translation>升级服务器无应答</translation>
    </message>
    <message>
        <source>the firmware server lists no version %1 for board %2</source>
        <translation>升级服务器没有型号 %2 的版本 %1</translation>
    </message>
    <message>
        <source>%1 (%2 bytes, MD5 %3) is not the listed image (%4 bytes, MD5 %5)</source>
        <translation>%1（%2 字节，MD5 %3）与列表中的固件（%4 字节，MD5 %5）不符</translation>
    </message>
    <message>
        <source>%1: not flashed (give --md5 HEX to flash a file the server does not list)</source>
        <translation>%1：未升级（服务器未列出的文件请用 --md5 HEX 升级）</translation>
    </message>
    <message>
        <source>interrupted before the flash started; nothing written</source>
        <translation>升级开始前已中断，未写入任何内容</translation>
    </message>
    <message>
        <source>signal received while writing the flash: finishing the write first</source>
        <translation>写入固件时收到信号：先完成写入</translation>
    </message>
    <message>
        <source>; the instrument is in its bootloader: run scopectl fw-flash again with the same image</source>
        <translation>；设备处于引导程序：请用同一固件再次运行 scopectl fw-flash</translation>
    </message>
    <message>
        <source>interrupted after the last block: the image is written and the instrument restarts with it (scopectl probe shows its version)</source>
        <translation>已中断（在最后一块之后）：固件已写入，设备将用它重启（scopectl probe 可查看版本）</translation>
    </message>
    <message>
        <source>interrupted: %1</source>
        <translation>已中断：%1</translation>
    </message>
    <message>
        <source>no recording %1</source>
        <translation>没有录制文件 %1</translation>
    </message>
    <message>
        <source>channel %1 is not in %2: a recording holds channel 0 only</source>
        <translation>通道 %1 不在 %2 中：录制文件只有通道 0</translation>
    </message>
    <message>
        <source>%1 was disconnected before the first frame</source>
        <translation>%1 在第一帧前断开</translation>
    </message>
    <message>
        <source>%1 did not report its ranges and sample interval within 10 s</source>
        <translation>%1 在 10 秒内未上报量程和采样间隔</translation>
    </message>
    <message>
        <source>channel %1 is not shown: %2 shows 1 channel</source>
        <translation>通道 %1 未显示：%2 显示 1 个通道</translation>
    </message>
    <message>
        <source>channel %1 is not shown: %2 shows %3 channels</source>
        <translation>通道 %1 未显示：%2 显示 %3 个通道</translation>
    </message>
    <message>
        <source>no frame from %1 for 5 s</source>
        <translation>%1 已 5 秒没有数据帧</translation>
    </message>
    <message>
        <source>%1 was disconnected after %2 frames</source>
        <translation>%1 在 %2 帧后断开</translation>
    </message>
    <message>
        <source>--seconds wants a whole number of seconds (0 ... 3600)</source>
        <translation>--seconds 需要整数秒（0 … 3600）</translation>
    </message>
    <message>
        <source>unknown argument %1</source>
        <translation>未知参数 %1</translation>
    </message>
    <message>
        <source>no LAN instruments heard</source>
        <translation>未收到局域网设备</translation>
    </message>
    <message>
        <source>interrupted; listed the 1 instrument heard so far</source>
        <translation>已中断，已列出目前收到的 1 台设备</translation>
    </message>
    <message>
        <source>interrupted; listed the %1 instruments heard so far</source>
        <translation>已中断，已列出目前收到的 %1 台设备</translation>
    </message>
    <message>
        <source>bad port in lan:%1</source>
        <translation>lan:%1 中的端口有误</translation>
    </message>
    <message>
        <source>lan: wants a dotted IPv4 address, not "%1"</source>
        <translation>lan: 需要点分 IPv4 地址，而不是“%1”</translation>
    </message>
    <message>
        <source>cannot reach %1</source>
        <translation>无法连接 %1</translation>
    </message>
    <message>
        <source>cloud: wants a decimal device id, not "%1"</source>
        <translation>cloud: 需要十进制设备号，而不是“%1”</translation>
    </message>
    <message>
        <source>interrupted while looking for cloud device %1</source>
        <translation>查找云端设备 %1 时已中断</translation>
    </message>
    <message>
        <source>no answer for cloud device %1 within the timeout</source>
        <translation>云端设备 %1 在超时前无应答</translation>
    </message>
    <message>
        <source>cloud: direct %1</source>
        <translation>云端：设备直连 %1</translation>
    </message>
    <message>
        <source>cloud: relay via %1:%2 (device %3)</source>
        <translation>云端：经 %1:%2 服务中转（设备 %3）</translation>
    </message>
    <message>
        <source>cloud device %1</source>
        <translation>云端设备 %1</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>list takes no arguments</source>
        <translation>list 不带参数</translation>
    </message>
    <message>
        <source>no instruments found</source>
        <translation>未找到设备</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>MQTT password for %1: </source>
        <translation>%1 的 MQTT 密码：</translation>
    </message>
    <message>
        <source>--measure needs measurement names</source>
        <translation>--measure 需要测量项名称</translation>
    </message>
    <message>
        <source>--every needs a number of seconds, 0.05 or more</source>
        <translation>--every 需要秒数，至少 0.05</translation>
    </message>
    <message>
        <source>--seconds needs a number of seconds</source>
        <translation>--seconds 需要秒数</translation>
    </message>
    <message>
        <source>--db needs a file name</source>
        <translation>--db 需要文件名</translation>
    </message>
    <message>
        <source>--mqtt needs HOST:PORT</source>
        <translation>--mqtt 需要 HOST:PORT</translation>
    </message>
    <message>
        <source>--topic needs a topic prefix</source>
        <translation>--topic 需要主题前缀</translation>
    </message>
    <message>
        <source>--mqtt-tls needs the CA certificate file</source>
        <translation>--mqtt-tls 需要 CA 证书文件</translation>
    </message>
    <message>
        <source>--mqtt-cert needs a certificate file</source>
        <translation>--mqtt-cert 需要证书文件</translation>
    </message>
    <message>
        <source>--mqtt-key needs a key file</source>
        <translation>--mqtt-key 需要密钥文件</translation>
    </message>
    <message>
        <source>--mqtt-user needs a user name (the password comes on standard input)</source>
        <translation>--mqtt-user 需要用户名（密码从标准输入读取）</translation>
    </message>
    <message>
        <source>--mqtt-spool needs a file name</source>
        <translation>--mqtt-spool 需要文件名</translation>
    </message>
    <message>
        <source>--mqtt-spool-max needs a number of values</source>
        <translation>--mqtt-spool-max 需要数值个数</translation>
    </message>
    <message>
        <source>no PORT given</source>
        <translation>没有给出 PORT</translation>
    </message>
    <message>
        <source>--every is required</source>
        <translation>必须给出 --every</translation>
    </message>
    <message>
        <source>unknown measurement "%1" (%2)</source>
        <translation>未知测量项“%1”（%2）</translation>
    </message>
    <message>
        <source>--topic and --mqtt-… options need --mqtt HOST:PORT</source>
        <translation>--topic 和 --mqtt-… 选项需要 --mqtt HOST:PORT</translation>
    </message>
    <message>
        <source>--mqtt needs HOST:PORT, not "%1"</source>
        <translation>--mqtt 需要 HOST:PORT，而不是“%1”</translation>
    </message>
    <message>
        <source>--topic: %1</source>
        <translation>--topic：%1</translation>
    </message>
    <message>
        <source>--mqtt-cert and --mqtt-key need --mqtt-tls CAFILE</source>
        <translation>--mqtt-cert 和 --mqtt-key 需要 --mqtt-tls CAFILE</translation>
    </message>
    <message>
        <source>--mqtt-cert and --mqtt-key go together</source>
        <translation>--mqtt-cert 和 --mqtt-key 须同时给出</translation>
    </message>
    <message>
        <source>--mqtt-spool-max needs a positive number of values</source>
        <translation>--mqtt-spool-max 需要正整数个数</translation>
    </message>
    <message>
        <source>--mqtt-user needs the password on standard input</source>
        <translation>--mqtt-user 需要从标准输入给出密码</translation>
    </message>
    <message>
        <source>MQTT %1: %2</source>
        <translation>MQTT %1：%2</translation>
    </message>
    <message>
        <source>MQTT %1: sending %2 values left in the spool by an earlier run first</source>
        <translation>MQTT %1：先发送上次运行留在缓存中的 %2 个值</translation>
    </message>
    <message>
        <source>MQTT %1: %2; values wait in %3 and go out once it is reachable</source>
        <translation>MQTT %1：%2；数值暂存在 %3，连通后发送</translation>
    </message>
    <message>
        <source>no answer yet</source>
        <translation>尚无应答</translation>
    </message>
    <message>
        <source>MQTT: connected; %1 values waiting in the spool</source>
        <translation>MQTT：已连接，缓存中有 %1 个值待发送</translation>
    </message>
    <message>
        <source>MQTT: %1; values wait in the spool</source>
        <translation>MQTT：%1；数值暂存在缓存中</translation>
    </message>
    <message>
        <source>MQTT spool full (%1 values): %2 oldest values dropped so far</source>
        <translation>MQTT 缓存已满（%1 个值）：已丢弃最早的 %2 个值</translation>
    </message>
    <message>
        <source>no answer from %1; logged as offline</source>
        <translation>%1 无应答，记为离线</translation>
    </message>
    <message>
        <source>no instrument answered</source>
        <translation>没有设备应答</translation>
    </message>
    <message>
        <source>cannot write to %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>%1 values wait in %2 for the next run</source>
        <translation>%1 个值暂存在 %2，下次运行时发送</translation>
    </message>
    <message>
        <source>interrupted; the log is committed and every instrument released</source>
        <translation>已中断，记录已提交，设备均已释放</translation>
    </message>
    <message>
        <source>interrupted: %1 closed before it was fully known</source>
        <translation>已中断：%1 在识别完成前关闭</translation>
    </message>
    <message>
        <source>%1 was disconnected during the probe</source>
        <translation>%1 在识别中断开</translation>
    </message>
    <message>
        <source>its channels</source>
        <translation>通道</translation>
    </message>
    <message>
        <source>the calibration of its channels</source>
        <translation>通道校准</translation>
    </message>
    <message>
        <source>the ranges of its channels</source>
        <translation>通道量程</translation>
    </message>
    <message>
        <source>its sample interval</source>
        <translation>采样间隔</translation>
    </message>
    <message>
        <source>%1 did not report %2 within %3 s</source>
        <translation>%1 在 %3 秒内未上报%2</translation>
    </message>
    <message>
        <source>no serial port path given</source>
        <translation>没有给出串口路径</translation>
    </message>
    <message>
        <source>cannot use %1 as a port</source>
        <translation>无法把 %1 用作端口</translation>
    </message>
    <message>
        <source>%1 was disconnected before it answered</source>
        <translation>%1 在应答前断开</translation>
    </message>
    <message>
        <source>--seconds needs a whole number of seconds</source>
        <translation>--seconds 需要整数秒</translation>
    </message>
    <message>
        <source>interrupted; %1 stopped and released</source>
        <translation>已中断，%1 已停止并释放</translation>
    </message>
    <message>
        <source>%1 was disconnected</source>
        <translation>%1 已断开</translation>
    </message>
    <message>
        <source>--lang takes zh or en</source>
        <translation>--lang 只能是 zh 或 en</translation>
    </message>
    <message>
        <source>--extra-port needs a path</source>
        <translation>--extra-port 需要路径</translation>
    </message>
    <message>
        <source>unknown command "%1" (scopectl --help lists them)</source>
        <translation>未知命令“%1”（scopectl --help 列出全部命令）</translation>
    </message>
    <message>
        <source>--timeout needs a positive number of seconds</source>
        <translation>--timeout 需要正的秒数</translation>
    </message>
    <message>
        <source>deployment: %1</source>
        <translation>部署文件：%1</translation>
    </message>
</context>
</TS>
