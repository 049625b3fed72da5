# The loader lists every path it tried, under this build's directories.
s/^(无法启动程序,因为计算机中丢失 nvalues_nowhere\.so:).*( \.尝试重新安装该程序以解决此问题\.)$/\1 ...\2/
